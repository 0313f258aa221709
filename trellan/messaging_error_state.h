#pragma once

/**
 * @file messaging_error_state.h
 * @brief The one mapping from the messaging layer's exceptions to the
 *        engine's error state, shared by both places that catch them: the
 *        engine's broker adapter and the public query functions.
 */

#include "ipc_tools/broker_errors.h"
#include "trellan/client_status.h"

namespace trellan {

/**
 * The error state of @p error, its message the exception's what():
 * | exception                   | code               |
 * |-----------------------------|--------------------|
 * | ipc_tools::TimeoutError     | `timed_out`        |
 * | ipc_tools::BadRequest       | `bad_request`      |
 * | ipc_tools::BadReply         | `bad_reply`        |
 * | ipc_tools::InvalidResponse  | `invalid_response` |
 * `timed_out` is the code on which the engine reconnects.
 */
ErrorState to_error_state(const ipc_tools::MessagingError& error);

}  // namespace trellan
