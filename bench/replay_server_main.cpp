// trellan_replay_server: the benchmarks' basecall server that answers at once
// (replay_server.h). Prints the address a client connects to on its first
// line and serves until it receives SIGINT or SIGTERM.
//
//   trellan_replay_server --endpoint ENDPOINT

#include <csignal>
#include <ctime>
#include <iostream>
#include <string>

#include "bench/replay_server.h"

int main(int argc, char** argv) {
    if (argc != 3 || std::string(argv[1]) != "--endpoint") {
        std::cerr << "usage: trellan_replay_server --endpoint ENDPOINT\n";
        return 2;
    }
    // Blocked before the ZeroMQ threads start, so that the signals wait for sigtimedwait.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
    try {
        bench::ReplayServer server(argv[2]);
        std::cout << server.address() << std::endl;
        const timespec no_wait{0, 0};
        server.serve([&] { return sigtimedwait(&stop_signals, nullptr, &no_wait) > 0; });
    } catch (const std::exception& error) {
        std::cerr << "trellan_replay_server: " << error.what() << "\n";
        return 1;
    }
    return 0;
}
