// trellan_test_server: the test basecall server as a process of its own, for
// the Python tests, the benchmarks and the demo. Runs until its lifetime ends
// or it receives SIGINT or SIGTERM.

#include <csignal>
#include <ctime>
#include <iostream>

#include "testing/command_line.h"
#include "testing/test_basecall_server.h"

int main(int argc, char** argv) {
    test_server::CommandLine command_line;
    try {
        command_line = test_server::parse_command_line({argv + 1, argv + argc});
    } catch (const std::invalid_argument& error) {
        std::cerr << "trellan_test_server: " << error.what() << "\n" << test_server::usage();
        return 2;
    }
    if (command_line.help) {
        std::cout << test_server::usage();
        return 0;
    }

    // Blocked before any thread starts, so that every thread inherits the mask
    // and the signals wait for sigtimedwait below.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

    try {
        test_server::TestBasecallServer server(command_line.options);
        for (auto& rule : command_line.rules) {
            server.add_rule(rule.request, std::move(rule.behaviour), rule.times);
        }
        std::cout << server.address() << std::endl;

        const timespec signal_wait{0, 100'000'000};
        while (!server.wait_until_stopped(std::chrono::milliseconds(0))) {
            if (sigtimedwait(&stop_signals, nullptr, &signal_wait) > 0) {
                break;
            }
        }
    } catch (const std::exception& error) {
        std::cerr << "trellan_test_server: " << error.what() << "\n";
        return 1;
    }
    return 0;
}
