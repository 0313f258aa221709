/*
 * Fetches the later blocks of an accepted called read, one request and reply per block in index
 * order, stopping at the first failure. Each reply's block goes to CalledRead::add_later_block,
 * which checks it, bounds it and appends its called data.
 */
#include "trellan/called_block_fetch.h"

#include <cstdint>

#include "ipc_tools/message.h"

namespace trellan {

bool fetch_later_blocks(RequestBrokerAdapter& request_broker, const std::string& connection_id,
                        common::diagnostics::tracing::details::TraceContext& trace, CalledRead& read,
                        ErrorState& error_state) {
    // A block_count of 1 needs no fetch, and accept refuses 0.
    if (read.block_count() < 2) {
        return true;
    }
    // Copied once, because every request repeats it.
    const std::string strand_id = read.strand_id();
    for (uint32_t index = 1; index < read.block_count(); ++index) {
        ipc_tools::Message request(ipc_tools::MessageType::GET_NEXT_CALLED_BLOCK, connection_id, read.read_tag(),
                                   strand_id);
        ipc_tools::Message reply;
        if (!request_broker.send_request(request, reply)) {
            error_state = request_broker.error_state();
            return false;
        }
        if (reply.get_type() != ipc_tools::MessageType::RETURN_NEXT_CALLED_BLOCK) {
            const std::string message = "Failed to get next block from server, invalid reply: " +
                                        ipc_tools::message_type_as_string(reply.get_type());
            trace.write_message("process_read_message", message);
            error_state = {ConnectionError::invalid_response, message};
            return false;
        }
        // A reply whose content is not a ReadBlockData arrives here as null. add_later_block
        // reports that as "missing read block".
        if (!read.add_later_block(reply.get_message_data()->content_as_ReadBlockData(), error_state)) {
            return false;
        }
    }
    return true;
}

}  // namespace trellan
