/*
 * Spawns the executable with `posix_spawn`, with its standard output sent to the write end of a
 * pipe. The read end is kept as a `FILE*` for `first_line`. `wait_for_exit` reaps only this child
 * and then resets `pid`, so the destructor's kill and reap are skipped for a process already
 * waited for.
 */
#include "testing/server_process.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace testkit {

ServerProcess::ServerProcess(const std::string& path, const std::vector<std::string>& arguments) {
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) {
        // If the pipe fails, nothing is spawned, `pid` stays -1 and `output` stays null, which
        // every other method handles.
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
    // The child closes its copy of the read end, since only the parent reads.
    posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
    std::vector<char*> argv = {const_cast<char*>(path.c_str())};
    for (const auto& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    if (posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), environ) != 0) {
        pid = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    // The parent closes its write end, so `fgets` sees end of file once the child exits instead of
    // blocking forever.
    close(pipe_fds[1]);
    output = fdopen(pipe_fds[0], "r");
}

ServerProcess::~ServerProcess() {
    if (pid > 0) {
        kill(pid, SIGKILL);
        wait_for_exit();
    }
    if (output != nullptr) {
        fclose(output);
    }
}

std::string ServerProcess::first_line() {
    // A line of 255 characters or more comes back cut short, without its newline.
    char line[256] = {};
    if (output == nullptr || fgets(line, sizeof line, output) == nullptr) {
        return {};
    }
    std::string text(line);
    if (!text.empty() && text.back() == '\n') {
        text.pop_back();
    }
    return text;
}

int ServerProcess::wait_for_exit() {
    // waitpid(-1) would reap any child of the test.
    if (pid <= 0) {
        return -1;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    pid = -1;
    // A child ended by a signal, such as the destructor's `SIGKILL`, gives -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace testkit
