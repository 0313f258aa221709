#pragma once

// The library-level kinds of protocol messages and their text names.

#include <cstdint>
#include <string>

namespace ipc_tools {

/// The kind of a message, derived from its content on receipt.
/// The enumerator names are also the text names.
enum class MessageType : uint32_t {
    UNSET = 0,             ///< empty message, or content that maps to no kind
    INVALID_PROTOCOL = 1,  ///< received frame whose file identifier is not "0020"
    BAD_REQUEST = 2,
    CONNECT = 3,
    CONNECTED = 4,
    INVALID_CONFIG = 5,
    INVALID_BARCODE_KIT = 6,
    INVALID_ALIGNER_OPTIONS = 7,
    INVALID_INDEX = 8,
    INVALID_BED = 9,
    DISCONNECT = 10,
    DISCONNECTED = 11,
    TERMINATE = 12,
    SHUTTING_DOWN = 13,
    GET_STATISTICS = 14,
    RETURN_STATISTICS = 15,
    LOAD_CONFIG = 16,
    GET_CONFIGS = 17,
    RETURN_CONFIGS = 18,
    LOAD_INDEX = 19,
    GET_INDICES = 20,
    LOAD_BED = 21,
    PASS_FIRST_RAW_BLOCK = 22,
    NOT_READY = 23,
    PASS_NEXT_RAW_BLOCK = 24,
    PASS_READ_BATCH = 25,
    CLIENT_NOT_RECOGNISED = 26,
    RAW_BLOCK_ACCEPTED = 27,
    BATCH_ACCEPTED = 28,
    GET_FIRST_CALLED_BLOCK = 29,
    RETURN_FIRST_CALLED_BLOCK = 30,
    NONE_PENDING = 31,
    GET_NEXT_CALLED_BLOCK = 32,
    RETURN_NEXT_CALLED_BLOCK = 33,
    RETURN_COMPLETED_BATCH = 34,
    GET_BARCODE_KITS = 35,
    HEARTBEAT_PING = 36,
    HEARTBEAT_ECHO = 37,
    QUERY = 38,
    RESPONSE = 39,
    LOADING = 40,
    SUCCESS = 41,
    REQUEST_FAILED = 42,
    NO_MORE_DATA = 43,
};

/// Number of defined message types (UNSET to NO_MORE_DATA).
constexpr uint32_t message_type_count = 44;

/// The name of `type`, e.g. "HEARTBEAT_PING"; "<unknown>" for a value outside the enumeration.
std::string message_type_as_string(MessageType type);

}  // namespace ipc_tools
