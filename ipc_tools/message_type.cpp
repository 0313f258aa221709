/*
 * Turns a MessageType into its text name for traces and errors by indexing a table of names kept
 * in enumeration order. The table has exactly message_type_count entries, so each position matches
 * an enumerator value from 0 to 43, and any value outside that range gives "<unknown>" instead of
 * a read past the table.
 */
#include "ipc_tools/message_type.h"

#include <array>

namespace ipc_tools {

namespace {

// Indexed by the enumeration value.
constexpr std::array<const char*, message_type_count> message_type_names = {
        "UNSET",
        "INVALID_PROTOCOL",
        "BAD_REQUEST",
        "CONNECT",
        "CONNECTED",
        "INVALID_CONFIG",
        "INVALID_BARCODE_KIT",
        "INVALID_ALIGNER_OPTIONS",
        "INVALID_INDEX",
        "INVALID_BED",
        "DISCONNECT",
        "DISCONNECTED",
        "TERMINATE",
        "SHUTTING_DOWN",
        "GET_STATISTICS",
        "RETURN_STATISTICS",
        "LOAD_CONFIG",
        "GET_CONFIGS",
        "RETURN_CONFIGS",
        "LOAD_INDEX",
        "GET_INDICES",
        "LOAD_BED",
        "PASS_FIRST_RAW_BLOCK",
        "NOT_READY",
        "PASS_NEXT_RAW_BLOCK",
        "PASS_READ_BATCH",
        "CLIENT_NOT_RECOGNISED",
        "RAW_BLOCK_ACCEPTED",
        "BATCH_ACCEPTED",
        "GET_FIRST_CALLED_BLOCK",
        "RETURN_FIRST_CALLED_BLOCK",
        "NONE_PENDING",
        "GET_NEXT_CALLED_BLOCK",
        "RETURN_NEXT_CALLED_BLOCK",
        "RETURN_COMPLETED_BATCH",
        "GET_BARCODE_KITS",
        "HEARTBEAT_PING",
        "HEARTBEAT_ECHO",
        "QUERY",
        "RESPONSE",
        "LOADING",
        "SUCCESS",
        "REQUEST_FAILED",
        "NO_MORE_DATA",
};

}  // namespace

// The cast keeps an out-of-range value as a plain number: static_cast<MessageType>(44) gives index
// 44, which is not below the table's 44 entries, so "<unknown>" is returned.
std::string message_type_as_string(MessageType type) {
    const auto index = static_cast<uint32_t>(type);
    if (index >= message_type_names.size()) {
        return "<unknown>";
    }
    return message_type_names[index];
}

}  // namespace ipc_tools
