// A received frame: its verification, its message type, and every field the
// client reads from a reply of that type (the test server's reading of a
// request as well). A frame is either refused as a whole, with the documented
// exception, or read completely without a fault.

#include <cstddef>
#include <cstdint>
#include <stdexcept>

#include <zmq.hpp>

#include "fuzz_check.h"
#include "ipc_tools/connected_info.h"
#include "ipc_tools/message.h"
#include "testing/recorded_request.h"
#include "trellan/called_block_checks.h"
#include "trellan/reply_text.h"
#include "trellan/server_proxy.h"
#include "vorn/util/barcode_naming.h"

namespace {

using ipc_tools::Message;
using ipc_tools::MessageType;

// A barcode name pattern comes from the server: it is only ever used through
// the validating naming function.
void name_barcodes(const trellan::server_proxy::BarcodeKit& kit) {
    for (const int32_t index : {kit.first_index, kit.last_index, 12}) {
        try {
            vorn::util::barcode_naming::generate_normalised_id(kit.name_format, index, kit.naming_flag);
        } catch (const std::runtime_error&) {
            // A pattern the client refuses.
        }
    }
}

// What the handshake reads of GET_CONFIGS and GET_INDICES answers.
void read_config_data(const zorvan_ipc::ConfigData& config_data) {
    if (const auto* configs = config_data.configs()) {
        for (const auto* config : *configs) {
            if (config->config_name() != nullptr)
                config->config_name()->str();
            if (config->model_type() != nullptr)
                config->model_type()->str();
            if (config->model_version_id() != nullptr)
                config->model_version_id()->str();
            config->model_stride();
            config->duplex();
        }
    }
    if (const auto* indices = config_data.alignment_indices()) {
        for (const auto* index : *indices) {
            if (index->index_file() != nullptr)
                index->index_file()->str();
            if (index->sam_header() != nullptr)
                index->sam_header()->str();
        }
    }
}

// What the read exchange reads of each block before it unpacks one.
void check_called_block(const zorvan_ipc::ReadBlockData* block) {
    trellan::find_later_block_fault(block);
    if (block != nullptr) {
        block->read_tag();
        block->sub_tag();
        trellan::find_first_block_fault(*block);
    }
}

void read_as_client(const Message& message, const zorvan_ipc::MessageData& root) {
    switch (root.content_type()) {
        case zorvan_ipc::Content::SimpleReplyData: {
            const std::string text = trellan::simple_reply_text(message);
            root.content_as_SimpleReplyData()->value();
            if (message.get_type() == MessageType::CONNECTED) {
                ipc_tools::ConnectedInfo::parse(text);
            }
            break;
        }
        // The type of these two follows from the tag alone: the table may be absent.
        case zorvan_ipc::Content::ConfigData:
            if (const auto* config_data = root.content_as_ConfigData()) {
                read_config_data(*config_data);
            }
            for (const auto& kit : trellan::server_proxy::extract_barcoding_arrangements(message)) {
                name_barcodes(kit);
            }
            break;
        case zorvan_ipc::Content::ServerStats:
            if (const auto* stats = root.content_as_ServerStats()) {
                trellan::server_proxy::get_stats_from_message(*stats);
            }
            break;
        case zorvan_ipc::Content::ReadBlockData:
            check_called_block(root.content_as_ReadBlockData());
            break;
        case zorvan_ipc::Content::ReadBatchData:
            if (const auto* blocks = root.content_as_ReadBatchData()->blocks()) {
                for (const auto* block : *blocks) {
                    check_called_block(block);
                }
            }
            break;
        default:
            break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Message message;
    try {
        message = Message(zmq::message_t(data, size));
    } catch (const std::runtime_error&) {
        return 0;  // "Invalid MessageData in Message.": refused as a whole
    }
    const MessageType type = message.get_type();
    ipc_tools::message_type_as_string(type);
    message.get_protocol_version();
    fuzz::require(message.copy().get_type() == type, "a copy keeps the type");
    if (type == MessageType::UNSET || type == MessageType::INVALID_PROTOCOL) {
        return 0;
    }

    // Verified once when received: reading it again must not be refused.
    const zorvan_ipc::MessageData* root = message.get_message_data();
    fuzz::require(Message::check_message_type(root) == type, "the type follows from the content");
    read_as_client(message, *root);
    test_server::record_request(message);
    return 0;
}
