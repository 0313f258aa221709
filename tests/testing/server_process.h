#pragma once

// The trellan_test_server executable run as a child process, with its
// standard output on a pipe, for tests of the executable and of clients whose
// server dies and comes back.

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

extern char** environ;

namespace test_server_process {

/// Starts @p path with @p arguments; a process that could not start has pid -1.
/// Destruction kills (SIGKILL) a process still running and reaps it.
struct ServerProcess {
    ServerProcess(const std::string& path, const std::vector<std::string>& arguments) {
        int pipe_fds[2];
        if (pipe(pipe_fds) != 0) {
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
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
        close(pipe_fds[1]);
        output = fdopen(pipe_fds[0], "r");
    }
    ~ServerProcess() {
        if (pid > 0) {
            kill(pid, SIGKILL);
            wait_for_exit();
        }
        if (output != nullptr) {
            fclose(output);
        }
    }
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    /// The first line the process printed (the server's address), or "" when
    /// it ended without one.
    std::string first_line() {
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
    /// Reaps the process; its exit code, or -1 when a signal ended it.
    int wait_for_exit() {
        int status = 0;
        waitpid(pid, &status, 0);
        pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    pid_t pid = -1;
    FILE* output = nullptr;
};

}  // namespace test_server_process
