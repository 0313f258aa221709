/*
 * Lists, for each MessageType, its name string, the tag of the content union member that carries
 * it, and the type value written inside that content. Together the tag and wire_value pin down one
 * type on the wire, and the name gives the string tests expect.
 */
#pragma once

// Every message type with the content that carries it, as the protocol
// defines them: the expectations the message tests check the code against.

#include <array>
#include <cstdint>

#include "ipc_tools/message_type.h"

namespace ipc_test {

// Content tags of the zorvan_ipc::Content union.
constexpr uint8_t no_content = 0;
// Request and reply values are numbered separately: CONNECT and CONNECTED both carry 0 and differ
// only by tag. Request values run 0–14 and reply values 0–18, each used once, so within a tag a
// value names exactly one type.
constexpr uint8_t simple_request = 1;
constexpr uint8_t simple_reply = 2;
// Four types share this content, told apart by value: PASS_FIRST_RAW_BLOCK 0, PASS_NEXT_RAW_BLOCK
// 1, RETURN_FIRST_CALLED_BLOCK 2, RETURN_NEXT_CALLED_BLOCK 3.
constexpr uint8_t read_block = 3;
// PASS_READ_BATCH carries 0 and RETURN_COMPLETED_BATCH 1.
constexpr uint8_t read_batch = 4;
// config_data and server_stats each carry a single type, RETURN_CONFIGS and RETURN_STATISTICS, so
// their rows leave wire_value at 0.
constexpr uint8_t config_data = 5;
constexpr uint8_t server_stats = 6;

struct WireRow {
    ipc_tools::MessageType type;
    const char* name;
    uint8_t tag;
    uint32_t wire_value;  // of the content's type field; unused for tags 0, 5 and 6
};

using ipc_tools::MessageType;

// The 44 rows fill the array exactly. A row added without raising the size fails to compile, while
// one removed leaves a value-initialised row with a null name at the end. UNSET and
// INVALID_PROTOCOL alone carry no content.
constexpr std::array<WireRow, 44> wire_table = {{
        {MessageType::UNSET, "UNSET", no_content, 0},
        {MessageType::INVALID_PROTOCOL, "INVALID_PROTOCOL", no_content, 0},
        {MessageType::BAD_REQUEST, "BAD_REQUEST", simple_reply, 10},
        {MessageType::CONNECT, "CONNECT", simple_request, 0},
        {MessageType::CONNECTED, "CONNECTED", simple_reply, 0},
        {MessageType::INVALID_CONFIG, "INVALID_CONFIG", simple_reply, 3},
        {MessageType::INVALID_BARCODE_KIT, "INVALID_BARCODE_KIT", simple_reply, 4},
        {MessageType::INVALID_ALIGNER_OPTIONS, "INVALID_ALIGNER_OPTIONS", simple_reply, 18},
        {MessageType::INVALID_INDEX, "INVALID_INDEX", simple_reply, 11},
        {MessageType::INVALID_BED, "INVALID_BED", simple_reply, 12},
        {MessageType::DISCONNECT, "DISCONNECT", simple_request, 1},
        {MessageType::DISCONNECTED, "DISCONNECTED", simple_reply, 1},
        {MessageType::TERMINATE, "TERMINATE", simple_request, 2},
        {MessageType::SHUTTING_DOWN, "SHUTTING_DOWN", simple_reply, 2},
        {MessageType::GET_STATISTICS, "GET_STATISTICS", simple_request, 3},
        {MessageType::RETURN_STATISTICS, "RETURN_STATISTICS", server_stats, 0},
        {MessageType::LOAD_CONFIG, "LOAD_CONFIG", simple_request, 4},
        {MessageType::GET_CONFIGS, "GET_CONFIGS", simple_request, 5},
        {MessageType::RETURN_CONFIGS, "RETURN_CONFIGS", config_data, 0},
        {MessageType::LOAD_INDEX, "LOAD_INDEX", simple_request, 8},
        {MessageType::GET_INDICES, "GET_INDICES", simple_request, 9},
        {MessageType::LOAD_BED, "LOAD_BED", simple_request, 10},
        {MessageType::PASS_FIRST_RAW_BLOCK, "PASS_FIRST_RAW_BLOCK", read_block, 0},
        {MessageType::NOT_READY, "NOT_READY", simple_reply, 8},
        {MessageType::PASS_NEXT_RAW_BLOCK, "PASS_NEXT_RAW_BLOCK", read_block, 1},
        {MessageType::PASS_READ_BATCH, "PASS_READ_BATCH", read_batch, 0},
        {MessageType::CLIENT_NOT_RECOGNISED, "CLIENT_NOT_RECOGNISED", simple_reply, 5},
        {MessageType::RAW_BLOCK_ACCEPTED, "RAW_BLOCK_ACCEPTED", simple_reply, 6},
        {MessageType::BATCH_ACCEPTED, "BATCH_ACCEPTED", simple_reply, 7},
        {MessageType::GET_FIRST_CALLED_BLOCK, "GET_FIRST_CALLED_BLOCK", simple_request, 6},
        {MessageType::RETURN_FIRST_CALLED_BLOCK, "RETURN_FIRST_CALLED_BLOCK", read_block, 2},
        {MessageType::NONE_PENDING, "NONE_PENDING", simple_reply, 9},
        {MessageType::GET_NEXT_CALLED_BLOCK, "GET_NEXT_CALLED_BLOCK", simple_request, 7},
        {MessageType::RETURN_NEXT_CALLED_BLOCK, "RETURN_NEXT_CALLED_BLOCK", read_block, 3},
        {MessageType::RETURN_COMPLETED_BATCH, "RETURN_COMPLETED_BATCH", read_batch, 1},
        {MessageType::GET_BARCODE_KITS, "GET_BARCODE_KITS", simple_request, 11},
        {MessageType::HEARTBEAT_PING, "HEARTBEAT_PING", simple_request, 12},
        {MessageType::HEARTBEAT_ECHO, "HEARTBEAT_ECHO", simple_reply, 13},
        {MessageType::QUERY, "QUERY", simple_request, 13},
        {MessageType::RESPONSE, "RESPONSE", simple_reply, 14},
        {MessageType::LOADING, "LOADING", simple_reply, 15},
        {MessageType::SUCCESS, "SUCCESS", simple_reply, 16},
        {MessageType::REQUEST_FAILED, "REQUEST_FAILED", simple_reply, 17},
        {MessageType::NO_MORE_DATA, "NO_MORE_DATA", simple_request, 14},
}};

}  // namespace ipc_test
