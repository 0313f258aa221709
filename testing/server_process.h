#pragma once

// The trellan_test_server executable run as a child process, with its
// standard output on a pipe, for tests of the executable and of clients whose
// server dies and comes back.

#include <sys/types.h>

#include <cstdio>
#include <string>
#include <vector>

namespace testkit {

/// Starts @p path with @p arguments; a process that could not start has pid -1.
/// Destruction kills (SIGKILL) a process still running and reaps it.
struct ServerProcess {
    ServerProcess(const std::string& path, const std::vector<std::string>& arguments);
    ~ServerProcess();
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    /// The first line the process printed (the server's address), or "" when
    /// it ended without one.
    std::string first_line();
    /// Reaps the process; its exit code, or -1 when a signal ended it or there is none.
    int wait_for_exit();

    pid_t pid = -1;
    FILE* output = nullptr;
};

}  // namespace testkit
