/*
 * Tests the broker's pure helpers: how a poll result and its revents map to a decision, whether
 * enough time has passed since the last send, the text form of a poll item, and how a server
 * address becomes a ZeroMQ endpoint. Each test runs a table of cases and prints the inputs of any
 * case that fails.
 */
#include "ipc_tools/broker_decisions.h"

#include <gtest/gtest.h>
#include <zmq.h>

#include "ipc_tools/request_broker.h"

namespace {

using ipc_tools::PollDecision;

// Before the last poll, only a positive event count with POLLIN and no POLLERR counts as a reply;
// every other mix here, including an error alongside data, means poll again.
TEST(PollDecision, BeforeTheLastPollOnlyAClearReplyIsTaken) {
    struct Case {
        int32_t result;
        int16_t revents;
        PollDecision expected;
    };
    const Case cases[] = {
            {1, ZMQ_POLLIN, PollDecision::reply_ready},
            {0, 0, PollDecision::poll_again},
            {0, ZMQ_POLLIN, PollDecision::poll_again},
            {1, 0, PollDecision::poll_again},
            {1, ZMQ_POLLERR, PollDecision::poll_again},
            {1, ZMQ_POLLIN | ZMQ_POLLERR, PollDecision::poll_again},
            {0, ZMQ_POLLIN | ZMQ_POLLERR, PollDecision::poll_again},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ipc_tools::decide_after_poll(c.result, c.revents, false), c.expected) << c.result << " " << c.revents;
    }
}

// On the last poll the mix decides why the wait ends. No POLLIN gives no_reply, and POLLIN with a
// zero count gives zero_events whatever the error bit. A count with POLLIN and POLLERR gives
// socket_error, and a count with POLLIN and no error is a reply, even with other bits such as
// POLLOUT set.
TEST(PollDecision, TheLastPollEndsTheWait) {
    struct Case {
        int32_t result;
        int16_t revents;
        PollDecision expected;
    };
    const Case cases[] = {
            {0, 0, PollDecision::no_reply},
            {1, 0, PollDecision::no_reply},
            {1, ZMQ_POLLERR, PollDecision::no_reply},
            {0, ZMQ_POLLIN, PollDecision::zero_events},
            {0, ZMQ_POLLIN | ZMQ_POLLERR, PollDecision::zero_events},
            {1, ZMQ_POLLIN | ZMQ_POLLERR, PollDecision::socket_error},
            {1, ZMQ_POLLIN, PollDecision::reply_ready},
            {1, ZMQ_POLLIN | ZMQ_POLLOUT, PollDecision::reply_ready},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ipc_tools::decide_after_poll(c.result, c.revents, true), c.expected) << c.result << " " << c.revents;
    }
}

// Times are nanoseconds: the line is quiet at exactly 1'000'000'000 after the last send and not
// one nanosecond earlier; a last send later than now is not quiet.
TEST(QuietLine, OneSecondOrMoreSinceTheLastSend) {
    struct Case {
        int64_t now;
        int64_t last_send;
        bool expected;
    };
    const Case cases[] = {
            {999'999'999, 0, false},
            {1'000'000'000, 0, true},
            {5'999'999'999, 5'000'000'000, false},
            {6'000'000'000, 5'000'000'000, true},
            {5'000'000'000, 6'000'000'000, false},
            {0, 0, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ipc_tools::is_line_quiet(c.now, c.last_send), c.expected) << c.now << " " << c.last_send;
    }
}

TEST(PollResultText, NamesEveryPartOfThePollItem) {
    // events ZMQ_POLLIN prints as 1 and revents ZMQ_POLLIN | ZMQ_POLLERR as 5, so flags print as
    // integers; a null socket prints as 0.
    zmq_pollitem_t item{nullptr, 0, ZMQ_POLLIN, ZMQ_POLLIN | ZMQ_POLLERR};
    EXPECT_EQ(ipc_tools::poll_result_as_string(1, item),
              "num events: 1. zmq::pollitem_t: socket[0], fd[0], events[1], revents[5]");
    // A non-null socket prints in hex, and a negative fd and event count print with their sign.
    item.socket = reinterpret_cast<void*>(0x1234);
    item.fd = -1;
    item.revents = 0;
    EXPECT_EQ(ipc_tools::poll_result_as_string(-1, item),
              "num events: -1. zmq::pollitem_t: socket[0x1234], fd[-1], events[1], revents[0]");
}

TEST(ServerAddress, IsMappedToAZeroMqEndpoint) {
    struct Case {
        const char* address;
        const char* endpoint;
    };
    const Case cases[] = {
            {"5555", "tcp://localhost:5555"},
            {"server-1:5555", "tcp://server-1:5555"},
            {"ipc:///tmp/basecall_socket", "ipc:///tmp/basecall_socket"},
            {"inproc://worker", "inproc://worker"},
            {"tcp://server-1:5555", "tcp://tcp://server-1:5555"},
            {"", "tcp://localhost:"},
            {"IPC:///tmp/socket", "tcp://IPC:///tmp/socket"},
            {"ipc:/", "tcp://ipc:/"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ipc_tools::RequestBroker::generate_server_address(c.address), c.endpoint) << c.address;
    }
}

}  // namespace
