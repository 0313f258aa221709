// trellan_replay_server: the benchmarks' basecall server that answers at once
// (replay_server.h). Prints the address a client connects to on its first
// line and serves until it receives SIGINT or SIGTERM.
//
//   trellan_replay_server --endpoint ENDPOINT

#include <atomic>
#include <csignal>
#include <iostream>
#include <string>

#include "bench/replay_server.h"

namespace {

std::atomic<bool> stop_requested{false};

extern "C" void request_stop(int) {
    stop_requested = true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3 || std::string(argv[1]) != "--endpoint") {
        std::cerr << "usage: trellan_replay_server --endpoint ENDPOINT\n";
        return 2;
    }
    std::signal(SIGINT, request_stop);
    std::signal(SIGTERM, request_stop);
    try {
        bench::ReplayServer server(argv[2]);
        std::cout << server.address() << std::endl;
        server.serve([] { return stop_requested.load(); });
    } catch (const std::exception& error) {
        std::cerr << "trellan_replay_server: " << error.what() << "\n";
        return 1;
    }
    return 0;
}
