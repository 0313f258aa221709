// The mapping between wire content and MessageType, in both directions:
// classifying a received root table, and building a simple request or reply.

#include <array>
#include <optional>
#include <stdexcept>

#include "ipc_tools/message.h"
#include "ipc_tools/protocol_version.h"

namespace ipc_tools {

namespace {

// Each table is indexed by the wire value of its enumeration.
constexpr std::array<MessageType, 15> simple_request_kinds = {
        MessageType::CONNECT,
        MessageType::DISCONNECT,
        MessageType::TERMINATE,
        MessageType::GET_STATISTICS,
        MessageType::LOAD_CONFIG,
        MessageType::GET_CONFIGS,
        MessageType::GET_FIRST_CALLED_BLOCK,
        MessageType::GET_NEXT_CALLED_BLOCK,
        MessageType::LOAD_INDEX,
        MessageType::GET_INDICES,
        MessageType::LOAD_BED,
        MessageType::GET_BARCODE_KITS,
        MessageType::HEARTBEAT_PING,
        MessageType::QUERY,
        MessageType::NO_MORE_DATA,
};

// Reply kinds by SimpleReplyType wire value; for example, 13 is HEARTBEAT_ECHO and 10 is
// BAD_REQUEST. No MessageType appears both here and in simple_request_kinds, so the simple
// constructor finds a type in at most one of the two tables.
constexpr std::array<MessageType, 19> simple_reply_kinds = {
        MessageType::CONNECTED,
        MessageType::DISCONNECTED,
        MessageType::SHUTTING_DOWN,
        MessageType::INVALID_CONFIG,
        MessageType::INVALID_BARCODE_KIT,
        MessageType::CLIENT_NOT_RECOGNISED,
        MessageType::RAW_BLOCK_ACCEPTED,
        MessageType::BATCH_ACCEPTED,
        MessageType::NOT_READY,
        MessageType::NONE_PENDING,
        MessageType::BAD_REQUEST,
        MessageType::INVALID_INDEX,
        MessageType::INVALID_BED,
        MessageType::HEARTBEAT_ECHO,
        MessageType::RESPONSE,
        MessageType::LOADING,
        MessageType::SUCCESS,
        MessageType::REQUEST_FAILED,
        MessageType::INVALID_ALIGNER_OPTIONS,
};

// A received ReadBlockData whose type is 4 or more has no entry and classifies as UNSET.
constexpr std::array<MessageType, 4> read_block_kinds = {
        MessageType::PASS_FIRST_RAW_BLOCK,
        MessageType::PASS_NEXT_RAW_BLOCK,
        MessageType::RETURN_FIRST_CALLED_BLOCK,
        MessageType::RETURN_NEXT_CALLED_BLOCK,
};

constexpr std::array<MessageType, 2> read_batch_kinds = {
        MessageType::PASS_READ_BATCH,
        MessageType::RETURN_COMPLETED_BATCH,
};

// A schema change that adds a wire value must extend the tables above.
static_assert(simple_request_kinds.size() == static_cast<size_t>(zorvan_ipc::SimpleRequestType::MAX) + 1);
// With each size fixed at MAX + 1, every wire value from 0 to MAX has an entry, so kind_of gives
// UNSET only for values past MAX.
static_assert(simple_reply_kinds.size() == static_cast<size_t>(zorvan_ipc::SimpleReplyType::MAX) + 1);
static_assert(read_block_kinds.size() == static_cast<size_t>(zorvan_ipc::ReadBlockType::MAX) + 1);
static_assert(read_batch_kinds.size() == static_cast<size_t>(zorvan_ipc::ReadBatchType::MAX) + 1);

// Compared unsigned, so no received value can index outside the table.
template <size_t N>
MessageType kind_of(const std::array<MessageType, N>& kinds, uint32_t wire_value) {
    // For example, a SimpleReplyType value of 19 fails the test against 19 entries and gives
    // UNSET.
    return wire_value < kinds.size() ? kinds[wire_value] : MessageType::UNSET;
}

// This is the reverse lookup. A linear search returns the index of the first entry equal to type,
// and that index is its wire value; the search returns nullopt when the table lacks the type.
// HEARTBEAT_PING is entry 12 of simple_request_kinds, so it goes on the wire as 12.
template <size_t N>
std::optional<uint32_t> wire_value_of(const std::array<MessageType, N>& kinds, MessageType type) {
    for (uint32_t value = 0; value < kinds.size(); ++value) {
        if (kinds[value] == type) {
            return value;
        }
    }
    return std::nullopt;
}

}  // namespace

// Config and statistics content name their kind outright. The four tagged tables are refined by
// their own type field. A null root, the union's NONE tag or any unlisted tag gives UNSET rather
// than an error.
MessageType Message::check_message_type(const zorvan_ipc::MessageData* data) {
    if (data == nullptr) {
        return MessageType::UNSET;
    }
    switch (data->content_type()) {
        case zorvan_ipc::Content::ConfigData:
            return MessageType::RETURN_CONFIGS;
        case zorvan_ipc::Content::ServerStats:
            return MessageType::RETURN_STATISTICS;
        case zorvan_ipc::Content::SimpleRequestData:
            return simple_request_type(data->content_as_SimpleRequestData());
        case zorvan_ipc::Content::SimpleReplyData:
            return simple_reply_type(data->content_as_SimpleReplyData());
        case zorvan_ipc::Content::ReadBlockData:
            return read_block_type(data->content_as_ReadBlockData());
        case zorvan_ipc::Content::ReadBatchData:
            return read_batch_type(data->content_as_ReadBatchData());
        default:
            return MessageType::UNSET;
    }
}

// A tag without its content names no kind, hence the null checks below.

MessageType Message::simple_request_type(const zorvan_ipc::SimpleRequestData* content) {
    if (content == nullptr) {
        return MessageType::UNSET;
    }
    return kind_of(simple_request_kinds, static_cast<uint32_t>(content->type()));
}

MessageType Message::simple_reply_type(const zorvan_ipc::SimpleReplyData* content) {
    if (content == nullptr) {
        return MessageType::UNSET;
    }
    return kind_of(simple_reply_kinds, static_cast<uint32_t>(content->type()));
}

MessageType Message::read_block_type(const zorvan_ipc::ReadBlockData* content) {
    if (content == nullptr) {
        return MessageType::UNSET;
    }
    return kind_of(read_block_kinds, static_cast<uint32_t>(content->type()));
}

MessageType Message::read_batch_type(const zorvan_ipc::ReadBatchData* content) {
    if (content == nullptr) {
        return MessageType::UNSET;
    }
    return kind_of(read_batch_kinds, static_cast<uint32_t>(content->type()));
}

// The type is checked before any building, so an unsuitable type throws before a builder exists. A
// type found among the requests becomes SimpleRequestData, and any other becomes SimpleReplyData;
// its index in that table is stored as the type field.
Message::Message(MessageType type, const std::string& client_id, uint32_t value, const std::string& text) {
    const auto request_value = wire_value_of(simple_request_kinds, type);
    const auto reply_value = wire_value_of(simple_reply_kinds, type);
    if (!request_value && !reply_value) {
        throw std::runtime_error("Invalid MessageType for simple message constructor.");
    }

    flatbuffers::FlatBufferBuilder builder(256);
    flatbuffers::Offset<flatbuffers::String> text_offset;
    // An empty text leaves text_offset null, and FlatBuffers then omits the field, so readers see
    // no text rather than an empty string.
    if (!text.empty()) {
        // Through c_str() the length is measured up to the first NUL, so "ab\0cd" stores only
        // "ab".
        text_offset = builder.CreateString(text.c_str());
    }

    zorvan_ipc::Content tag;
    flatbuffers::Offset<void> content;
    if (request_value) {
        tag = zorvan_ipc::Content::SimpleRequestData;
        content = zorvan_ipc::CreateSimpleRequestData(
                          builder, static_cast<zorvan_ipc::SimpleRequestType>(*request_value), value, text_offset)
                          .Union();
    } else {
        tag = zorvan_ipc::Content::SimpleReplyData;
        content = zorvan_ipc::CreateSimpleReplyData(builder, static_cast<zorvan_ipc::SimpleReplyType>(*reply_value),
                                                    value, text_offset)
                          .Union();
    }

    // Unlike the text, the identifier is stored by data and size, so every byte is kept, including
    // any NUL.
    flatbuffers::Offset<flatbuffers::String> client_id_offset;
    if (!client_id.empty()) {
        client_id_offset = builder.CreateString(client_id.data(), client_id.size());
    }

    // Every child offset already exists, so the root table can be opened now.
    // FinishMessageDataBuffer writes the schema's file identifier, which the received-frame
    // constructor checks.
    const auto root = zorvan_ipc::CreateMessageData(builder, &current_version(), client_id_offset, tag, content);
    zorvan_ipc::FinishMessageDataBuffer(builder, root);
    *this = Message(builder);
}

}  // namespace ipc_tools
