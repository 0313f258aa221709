// How long the calls that wait for a slow server wait, as apps/trellan.h,
// apps/server_query.h and the README state it. Each run starts the test
// basecall server in this process, behind a relay that makes it slow
// (slow_relay.h), and prints one JSON object per line on standard output.
//
//   trellan_wait_bench disconnect BLOCKS DELAY_MS [BLOCK_SAMPLES [QUERY_TIMEOUT_MS]]
//       One read of BLOCKS raw blocks of BLOCK_SAMPLES samples (default
//       4,000; "max_message_size"), every block after the first held
//       DELAY_MS before the server takes it; disconnect() once the first
//       block was accepted. "query_timeout" QUERY_TIMEOUT_MS (default 2,000),
//       "reconnect_timeout" 10.
//   trellan_wait_bench query TIMEOUT_MS
//       apps::server_query::get_server_statistics() with TIMEOUT_MS against
//       an address nobody serves, a server that answers the heartbeat at
//       once but never the question, and one that answers the heartbeat
//       only in its last poll (after 3.9 times the time-out) and never the
//       question.
//   trellan_wait_bench server_stops QUERY_TIMEOUT_MS RECONNECT_TIMEOUT_S
//       The test server as a process of its own, stopped (SIGSTOP) just
//       after the client connected, and the time from the stop: until an idle
//       client gives up ("error"); of disconnect() called at the stop, and
//       1.5 s after it (once the idle client's heartbeat has gone out); of
//       finish() called at the stop while a read is in flight (the server
//       never returns it, so a request is always under way).

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <iostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "apps/server_query.h"
#include "apps/trellan.h"
#include "bench/slow_relay.h"
#include "testing/api_forms.h"
#include "testing/server_process.h"
#include "testing/test_basecall_server.h"
#include "testing/wait.h"

namespace {

using Clock = std::chrono::steady_clock;
using ipc_tools::MessageType;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

test_server::ServerOptions long_lived_server() {
    test_server::ServerOptions options;
    options.lifetime = std::chrono::hours(1);
    options.record_requests = false;
    return options;
}

void connect_with(apps::Trellan& client, uint32_t query_timeout_ms, uint32_t reconnect_timeout_s) {
    vorn::data_wrappers::v2::Metadata params;
    params.insert("query_timeout", query_timeout_ms);
    params.insert("reconnect_timeout", reconnect_timeout_s);
    client.set_params(params);
    if (client.connect() != apps::Result::success) {
        throw std::runtime_error("connect: " + client.get_error_message());
    }
}

void run_disconnect(uint64_t blocks, uint32_t delay_ms, uint64_t block_samples, uint32_t query_timeout_ms) {
    test_server::TestBasecallServer server(long_lived_server());
    bench::SlowRelay relay(server.endpoint(),
                           {{MessageType::PASS_NEXT_RAW_BLOCK, std::chrono::milliseconds(delay_ms)}});
    const auto blocks_answered = [&relay] {
        return relay.answered(MessageType::PASS_FIRST_RAW_BLOCK) + relay.answered(MessageType::PASS_NEXT_RAW_BLOCK);
    };

    apps::Trellan client(relay.address(), "wait_bench_config", "", true);
    vorn::data_wrappers::v2::Metadata block_size;
    block_size.insert("max_message_size", block_samples);
    client.set_params(block_size);
    connect_with(client, query_timeout_ms, 10);
    apps::Read read = testkit::api_read(1, testkit::synthetic_samples(blocks * block_samples, 1));
    if (client.pass_read(read, 1000) != apps::PassReadResult::success) {
        throw std::runtime_error("the read was not taken");
    }
    if (!testkit::wait_until([&] { return blocks_answered() != 0; })) {
        throw std::runtime_error("the server never accepted the read's first block");
    }
    const uint64_t answered_before = blocks_answered();
    const auto start = Clock::now();
    client.disconnect();
    const double seconds = seconds_since(start);
    const uint64_t answered_during = blocks_answered() - answered_before;
    std::cout << "{\"name\": \"disconnect_during_read\", \"blocks\": " << blocks
              << ", \"block_samples\": " << block_samples << ", \"query_timeout_ms\": " << query_timeout_ms
              << ", \"delay_ms\": " << delay_ms << ", \"blocks_answered_during_disconnect\": " << answered_during
              << ", \"seconds\": " << seconds
              << ", \"seconds_per_block_answered\": " << seconds / static_cast<double>(answered_during) << "}"
              << std::endl;
}

void print_query(const std::string& name, uint32_t timeout_ms, const std::string& address) {
    apps::server_query::ServerStatistics statistics;
    const auto start = Clock::now();
    const apps::Result result = apps::server_query::get_server_statistics(statistics, address, timeout_ms);
    const double seconds = seconds_since(start);
    std::cout << "{\"name\": \"query/" << name << "\", \"timeout_ms\": " << timeout_ms << ", \"result\": \""
              << apps::to_string(result) << "\", \"seconds\": " << seconds
              << ", \"times_timeout\": " << seconds * 1000.0 / timeout_ms << "}" << std::endl;
}

void run_query(uint32_t timeout_ms) {
    print_query("nobody_serves", timeout_ms, "ipc:///tmp/trellan_wait_bench_" + std::to_string(getpid()));

    test_server::TestBasecallServer server(long_lived_server());
    server.add_rule(MessageType::GET_STATISTICS, test_server::Behaviour::silent());
    print_query("question_unanswered", timeout_ms, server.address());

    // The server stays silent to the question; the relay waits for its
    // answer in vain, which the client has given up on by then.
    const std::chrono::milliseconds late_echo(uint64_t{timeout_ms} * 39 / 10);
    bench::SlowRelay relay(server.endpoint(), {{MessageType::HEARTBEAT_PING, late_echo}});
    print_query("heartbeat_in_last_poll_question_unanswered", timeout_ms, relay.address());
}

// The test server executable, which a signal can stop as a real server stops.
class StoppableServer {
public:
    explicit StoppableServer(const std::vector<std::string>& rules)
            : m_process(TRELLAN_TEST_SERVER_PATH, arguments(rules)) {
        m_address = m_process.first_line();
        if (m_address.empty()) {
            throw std::runtime_error("the test server did not start");
        }
    }

    const std::string& address() const { return m_address; }

    /// Stops the server; the time of the stop.
    Clock::time_point stop() {
        const auto when = Clock::now();
        kill(m_process.pid, SIGSTOP);
        return when;
    }

private:
    static std::vector<std::string> arguments(const std::vector<std::string>& rules) {
        std::vector<std::string> arguments = {"--lifetime", "3600"};
        for (const auto& rule : rules) {
            arguments.insert(arguments.end(), {"--rule", rule});
        }
        return arguments;
    }

    testkit::ServerProcess m_process;
    std::string m_address;
};

void print_server_stop(const std::string& name, uint32_t query_timeout_ms, uint32_t reconnect_timeout_s, double seconds,
                       const std::string& outcome) {
    std::cout << "{\"name\": \"server_stops/" << name << "\", \"query_timeout_ms\": " << query_timeout_ms
              << ", \"reconnect_timeout_s\": " << reconnect_timeout_s << ", \"seconds\": " << seconds
              << ", \"outcome\": \"" << outcome << "\"}" << std::endl;
}

void run_server_stops(uint32_t query_timeout_ms, uint32_t reconnect_timeout_s) {
    {
        StoppableServer server({});
        apps::Trellan client(server.address(), "wait_bench_config", "", true);
        connect_with(client, query_timeout_ms, reconnect_timeout_s);
        const auto stopped = server.stop();
        // Well beyond what giving up takes: a second of quiet, the heartbeat's
        // four polls, and attempts of four polls for the reconnection time-out.
        const auto limit = std::chrono::seconds(60 + uint64_t{reconnect_timeout_s}) +
                           std::chrono::milliseconds(8 * uint64_t{query_timeout_ms});
        if (!testkit::wait_until([&client] { return client.get_status() == apps::ConnectionStatus::error; }, limit)) {
            throw std::runtime_error("the client never gave up on the stopped server");
        }
        print_server_stop("idle_until_error", query_timeout_ms, reconnect_timeout_s, seconds_since(stopped),
                          apps::to_string(client.get_status()));
    }
    for (const auto delay : {std::chrono::milliseconds(0), std::chrono::milliseconds(1500)}) {
        StoppableServer server({});
        apps::Trellan client(server.address(), "wait_bench_config", "", true);
        connect_with(client, query_timeout_ms, reconnect_timeout_s);
        const auto stopped = server.stop();
        std::this_thread::sleep_for(delay);
        const apps::Result result = client.disconnect();
        print_server_stop("idle_disconnect_after_" + std::to_string(delay.count()) + "ms", query_timeout_ms,
                          reconnect_timeout_s, seconds_since(stopped), apps::to_string(result));
    }
    {
        StoppableServer server({"GET_FIRST_CALLED_BLOCK=reply:NONE_PENDING"});
        apps::Trellan client(server.address(), "wait_bench_config", "", true);
        connect_with(client, query_timeout_ms, reconnect_timeout_s);
        apps::Read read = testkit::api_read(1, 1000);
        if (client.pass_read(read, 1000) != apps::PassReadResult::success) {
            throw std::runtime_error("the read was not taken");
        }
        const auto stopped = server.stop();
        const apps::Result result = client.finish(0);
        print_server_stop("request_under_way_finish", query_timeout_ms, reconnect_timeout_s, seconds_since(stopped),
                          apps::to_string(result));
    }
}

int usage() {
    std::cerr << "usage: trellan_wait_bench disconnect BLOCKS DELAY_MS [BLOCK_SAMPLES [QUERY_TIMEOUT_MS]]\n"
                 "       trellan_wait_bench query TIMEOUT_MS\n"
                 "       trellan_wait_bench server_stops QUERY_TIMEOUT_MS RECONNECT_TIMEOUT_S\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    try {
        if (arguments.size() >= 3 && arguments.size() <= 5 && arguments[0] == "disconnect") {
            run_disconnect(std::stoull(arguments[1]), static_cast<uint32_t>(std::stoul(arguments[2])),
                           arguments.size() >= 4 ? std::stoull(arguments[3]) : 4000,
                           arguments.size() == 5 ? static_cast<uint32_t>(std::stoul(arguments[4])) : 2000);
        } else if (arguments.size() == 2 && arguments[0] == "query") {
            run_query(static_cast<uint32_t>(std::stoul(arguments[1])));
        } else if (arguments.size() == 3 && arguments[0] == "server_stops") {
            run_server_stops(static_cast<uint32_t>(std::stoul(arguments[1])),
                             static_cast<uint32_t>(std::stoul(arguments[2])));
        } else {
            return usage();
        }
    } catch (const std::exception& error) {
        std::cerr << "trellan_wait_bench: " << error.what() << "\n";
        return 1;
    }
    return 0;
}
