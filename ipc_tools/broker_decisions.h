#pragma once

// The request broker's timing decisions, kept free of sockets and clocks.

#include <cstdint>

namespace ipc_tools {

/// What one completed poll for a reply means.
enum class PollDecision {
    poll_again,    ///< no usable reply yet and polls are left
    reply_ready,   ///< receive the reply now
    no_reply,      ///< last poll: nothing arrived
    zero_events,   ///< last poll: POLLIN reported with a poll result of 0
    socket_error,  ///< last poll: POLLIN together with POLLERR
};

/**
 * Decides after a poll. Before the last poll a reply is taken only when the
 * result is non-zero and @p returned_events hold POLLIN without POLLERR;
 * anything else polls again. On the last poll the checks run in the order of
 * the PollDecision values above.
 */
PollDecision decide_after_poll(int32_t poll_result, int16_t returned_events, bool last_poll);

/// True when more than 999,999,999 ns (one second or more) separate @p now_ns
/// from @p last_send_ns on the steady clock.
bool is_line_quiet(int64_t now_ns, int64_t last_send_ns);

}  // namespace ipc_tools
