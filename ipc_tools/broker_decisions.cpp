/*
 * Pure decisions for the broker's reply polling and send pacing, taking poll results and clock
 * readings as plain values so they can be tested without sockets.
 */
#include "ipc_tools/broker_decisions.h"

#include <zmq.h>

namespace ipc_tools {

PollDecision decide_after_poll(int32_t poll_result, int16_t returned_events, bool last_poll) {
    const bool readable = (returned_events & ZMQ_POLLIN) != 0;
    const bool socket_error = (returned_events & ZMQ_POLLERR) != 0;
    if (!last_poll) {
        return poll_result != 0 && readable && !socket_error ? PollDecision::reply_ready : PollDecision::poll_again;
    }
    if (!readable) {
        return PollDecision::no_reply;
    }
    if (poll_result == 0) {
        return PollDecision::zero_events;
    }
    if (socket_error) {
        return PollDecision::socket_error;
    }
    return PollDecision::reply_ready;
}

bool is_line_quiet(int64_t now_ns, int64_t last_send_ns) {
    // Strictly greater: with last_send_ns 0, now_ns 999,999,999 is not quiet and 1,000,000,000 is.
    constexpr int64_t quiet_after_ns = 999'999'999;
    return now_ns - last_send_ns > quiet_after_ns;
}

}  // namespace ipc_tools
