// Signals interrupting the wait for a reply. A process of its own: it installs
// a signal handler.

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "ipc_tools/request_broker.h"
#include "testing/test_basecall_server.h"

namespace {

using ipc_tools::Message;
using ipc_tools::MessageType;

std::atomic<int> signals_received{0};

void count_signal(int) {
    ++signals_received;
}

TEST(RequestBrokerSignals, InterruptedPollsDoNotEndTheWait) {
    // Without SA_RESTART, so that every signal interrupts the poll with EINTR.
    struct sigaction action {};
    action.sa_handler = count_signal;
    sigemptyset(&action.sa_mask);
    ASSERT_EQ(sigaction(SIGUSR1, &action, nullptr), 0);

    test_server::TestBasecallServer server;
    server.add_rule(MessageType::LOAD_CONFIG, test_server::Behaviour::silent());
    ipc_tools::RequestBroker broker;
    broker.prepare_connection(server.address(), 100);

    const pthread_t waiting_thread = pthread_self();
    std::atomic<bool> done{false};
    std::thread interrupter([&] {
        // Let the request go out first: only the wait for its reply is under test.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        while (!done) {
            pthread_kill(waiting_thread, SIGUSR1);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });

    Message request(MessageType::LOAD_CONFIG, "", 0, "dna_r10");
    Message reply;
    try {
        broker.send_request(request, reply);
        ADD_FAILURE() << "a reply arrived";
    } catch (const ipc_tools::TimeoutError& error) {
        EXPECT_STREQ(error.what(), "Timeout waiting for reply to request: LOAD_CONFIG");
    } catch (const zmq::error_t& error) {
        ADD_FAILURE() << "interrupted: " << error.what();
    }
    done = true;
    interrupter.join();
    EXPECT_GT(signals_received.load(), 4);
}

}  // namespace
