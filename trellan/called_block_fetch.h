#pragma once

/**
 * @file called_block_fetch.h
 * @brief Fetching the later blocks of a called read the server split into
 *        several blocks: the unpacking's only I/O.
 *
 * For each of blocks 1 to block_count - 1, in turn, one GET_NEXT_CALLED_BLOCK
 * request (client id the connection's, value the read tag, text the first
 * block's strand id; neither block index nor sub tag) whose reply block is
 * handed to CalledRead::add_later_block(). Failures:
 * - the request fails: the adapter's error state, no trace line;
 * - a reply of another type than RETURN_NEXT_CALLED_BLOCK: `invalid_response`,
 *   "Failed to get next block from server, invalid reply: <type>", with the
 *   trace line "process_read_message" holding that text alone;
 * - a faulty block: as add_later_block().
 *
 * Runs on the engine's worker thread, between the read exchange's requests.
 */

#include <string>

#include "common/trace.h"
#include "trellan/called_read_unpacking.h"
#include "trellan/client_status.h"
#include "trellan/request_broker_adapter.h"

namespace trellan {

/** Fetches and adds the later blocks of the accepted @p read; false after
 *  setting @p error_state as above. */
bool fetch_later_blocks(RequestBrokerAdapter& request_broker, const std::string& connection_id,
                        common::diagnostics::tracing::details::TraceContext& trace, CalledRead& read,
                        ErrorState& error_state);

}  // namespace trellan
