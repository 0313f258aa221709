/*
 * Copies a received `ipc_tools::Message` into a `RecordedRequest` of plain values, so a test can
 * inspect it after the frame is gone. `record_request` always keeps the message type. For a
 * non-empty message it also keeps the client id and then the content. A simple request or reply
 * gives its value and text, a single read block gives one `RecordedBlock`, and a batch gives one
 * `RecordedBlock` per block. `record_block` copies every block field through two helpers.
 * `text_of` turns an absent string into an empty one, and `optional_text_of` keeps absence for the
 * fields only some reads carry.
 */
#include "testing/recorded_request.h"

namespace test_server {

namespace {

std::string text_of(const flatbuffers::String* text) {
    return text != nullptr ? text->str() : std::string();
}

// Unlike `text_of`, this keeps "not sent" apart from "sent empty", so a test can assert that a kit
// or product code was left out.
std::optional<std::string> optional_text_of(const flatbuffers::String* text) {
    if (text == nullptr) {
        return std::nullopt;
    }
    return text->str();
}

RecordedBlock record_block(const zorvan_ipc::ReadBlockData& block) {
    RecordedBlock record;
    record.type = ipc_tools::Message::read_block_type(&block);
    record.read_tag = block.read_tag();
    record.block_index = block.block_index();
    record.block_count = block.block_count();
    record.duration = block.duration();
    record.daq_offset = block.daq_offset();
    record.daq_scaling = block.daq_scaling();
    record.read_id = text_of(block.read_id());
    // A block without samples leaves `raw_data` empty rather than failing.
    if (const auto* samples = block.raw_data()) {
        record.raw_data.assign(samples->begin(), samples->end());
    }
    record.sub_tag = block.sub_tag();
    record.strand_id = text_of(block.strand_id());
    record.start_time = block.start_time();
    record.num_dravik_events = block.num_dravik_events();
    record.sampling_rate = block.sampling_rate();
    // The two optional tables are recorded only when present, so a missing override or pairing
    // stays `nullopt` instead of becoming zeros.
    if (const auto* scaling = block.scaling_override()) {
        record.scaling_override = RecordedScalingOverride{scaling->median(), scaling->med_abs_dev()};
    }
    if (const auto* pairing = block.duplex_pairing()) {
        record.duplex_pairing = RecordedDuplexPairing{pairing->channel(), pairing->mux(), text_of(pairing->run_id())};
    }
    record.sequencing_kit = optional_text_of(block.sequencing_kit());
    record.flow_cell_product_code = optional_text_of(block.flow_cell_product_code());
    return record;
}

}  // namespace

RecordedRequest record_request(const ipc_tools::Message& request) {
    RecordedRequest record;
    record.type = request.get_type();
    // An empty message has no data to read, so only its type is kept and every other field keeps
    // its default.
    if (request.empty()) {
        return record;
    }
    const auto* data = request.get_message_data();
    record.client_id = text_of(data->client_id());
    // Content of any kind not tested here leaves `value`, `text` and `blocks` at their defaults,
    // with only the type and client id recorded.
    if (const auto* simple = data->content_as_SimpleRequestData()) {
        record.value = simple->value();
        record.text = text_of(simple->text());
    } else if (const auto* simple_reply = data->content_as_SimpleReplyData()) {
        record.value = simple_reply->value();
        record.text = text_of(simple_reply->text());
    } else if (const auto* block = data->content_as_ReadBlockData()) {
        record.blocks.push_back(record_block(*block));
    } else if (const auto* batch = data->content_as_ReadBatchData()) {
        // A batch whose block vector is absent records no blocks.
        if (const auto* blocks = batch->blocks()) {
            for (const auto* batch_block : *blocks) {
                record.blocks.push_back(record_block(*batch_block));
            }
        }
    }
    return record;
}

}  // namespace test_server
