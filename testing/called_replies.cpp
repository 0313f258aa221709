#include "testing/called_replies.h"

#include "ipc_tools/fbbuilder_read_helper.h"
#include "ipc_tools/protocol_version.h"
#include "testing/server_catalogue.h"

namespace test_server {

namespace {

using flatbuffers::FlatBufferBuilder;
using flatbuffers::Offset;

constexpr const char* BASECALL_TYPE = "test_basecall";
constexpr const char* MODEL_VERSION_ID = "test_model_v1";
constexpr const char* SCALING_VERSION = "test_scaling_v1";

Offset<zorvan_ipc::CalledBlockData> append_called_data(FlatBufferBuilder& builder, const CalledRead& read,
                                                       size_t block_index, bool with_moves) {
    const CalledStretch& stretch = read.blocks.at(block_index);
    const bool first = block_index == 0;
    const auto sequence = builder.CreateString(stretch.sequence);
    const auto qstring = builder.CreateString(stretch.qstring);
    const auto moves = with_moves ? builder.CreateVector(stretch.moves) : 0;
    if (!first) {
        zorvan_ipc::CalledBlockDataBuilder called(builder);
        called.add_sequence(sequence);
        called.add_qstring(qstring);
        called.add_moves(moves);
        return called.Finish();
    }
    const auto basecall_type = builder.CreateString(BASECALL_TYPE);
    const auto model_version_id = builder.CreateString(MODEL_VERSION_ID);
    const auto modbase_model_version_id = builder.CreateString("");
    const auto scaling = zorvan_ipc::CreateScalingData(builder, read.median, read.med_abs_dev,
                                                       builder.CreateString(SCALING_VERSION));
    const auto barcoding = read.barcoded ? ipc_tools::append_barcoding_arrangements(builder, read.results) : 0;
    const auto alignments = ipc_tools::append_alignment_results(builder, read.results);

    zorvan_ipc::CalledBlockDataBuilder called(builder);
    called.add_moves_capacity(with_moves ? read.sequence_length : 0);
    called.add_sequence_length(read.sequence_length);
    called.add_mean_qscore(read.mean_qscore);
    called.add_median(read.median);
    called.add_med_abs_dev(read.med_abs_dev);
    called.add_model_stride(TEST_MODEL_STRIDE);
    called.add_trimmed_samples(read.trimmed_samples);
    called.add_sequence(sequence);
    called.add_qstring(qstring);
    called.add_basecall_type(basecall_type);
    called.add_scaling(scaling);
    called.add_moves(moves);
    called.add_barcoding(barcoding);
    called.add_alignments(alignments);
    called.add_model_version_id(model_version_id);
    called.add_modbase_model_version_id(modbase_model_version_id);
    return called.Finish();
}

Offset<zorvan_ipc::ReadBlockData> append_called_block(FlatBufferBuilder& builder, const CalledRead& read,
                                                      size_t block_index, bool with_moves) {
    const RecordedBlock& sent = read.received.first_block;
    const auto called = append_called_data(builder, read, block_index, with_moves);
    const auto strand_id = builder.CreateString(sent.strand_id);
    const auto read_id = builder.CreateString(sent.read_id);
    zorvan_ipc::ReadBlockDataBuilder block(builder);
    block.add_type(block_index == 0 ? zorvan_ipc::ReadBlockType::RETURN_FIRST_CALLED_BLOCK
                                    : zorvan_ipc::ReadBlockType::RETURN_NEXT_CALLED_BLOCK);
    block.add_read_tag(sent.read_tag);
    block.add_block_index(static_cast<uint32_t>(block_index));
    block.add_block_count(static_cast<uint32_t>(read.blocks.size()));
    block.add_read_id(read_id);
    block.add_called_block(called);
    block.add_sub_tag(sent.sub_tag);
    block.add_strand_id(strand_id);
    if (block_index == 0) {
        block.add_duration(sent.duration);
        block.add_start_time(sent.start_time);
        block.add_num_dravik_events(sent.num_dravik_events);
    }
    return block.Finish();
}

ipc_tools::Message finish(FlatBufferBuilder& builder, zorvan_ipc::Content type, Offset<void> content) {
    zorvan_ipc::FinishMessageDataBuffer(
            builder, zorvan_ipc::CreateMessageData(builder, &ipc_tools::current_version(), 0, type, content));
    return ipc_tools::Message(builder);
}

}  // namespace

ipc_tools::Message called_block_reply(const CalledRead& read, size_t block_index, bool with_moves) {
    FlatBufferBuilder builder;
    const auto block = append_called_block(builder, read, block_index, with_moves);
    return finish(builder, zorvan_ipc::Content::ReadBlockData, block.Union());
}

ipc_tools::Message completed_batch_reply(const std::vector<CalledRead>& reads, bool with_moves) {
    FlatBufferBuilder builder;
    std::vector<Offset<zorvan_ipc::ReadBlockData>> blocks;
    for (const CalledRead& read : reads) {
        blocks.push_back(append_called_block(builder, read, 0, with_moves));
    }
    const auto batch = zorvan_ipc::CreateReadBatchData(builder, zorvan_ipc::ReadBatchType::RETURN_COMPLETED_BATCH,
                                                       builder.CreateVector(blocks));
    return finish(builder, zorvan_ipc::Content::ReadBatchData, batch.Union());
}

std::vector<uint8_t> base_mod_read_frame(uint32_t read_tag, const std::string& context) {
    const std::string sequence = "CCGT";
    const std::string alphabet = "C m";
    FlatBufferBuilder builder;
    const auto base_mod = zorvan_ipc::CreateBaseModData(
            builder, builder.CreateString(alphabet), builder.CreateString("5mC"), builder.CreateString(context),
            builder.CreateVector(std::vector<uint8_t>(2 * sequence.size())));
    const auto called = zorvan_ipc::CreateCalledBlockData(
            builder, 0, static_cast<uint32_t>(sequence.size()), 0, 0, 0, TEST_MODEL_STRIDE, 0,
            builder.CreateString(sequence), builder.CreateString(std::string(sequence.size(), '!')),
            builder.CreateString(BASECALL_TYPE), 0, 0, base_mod, 0, 0, builder.CreateString(MODEL_VERSION_ID),
            builder.CreateString(""));
    const auto strand_id = builder.CreateString("strand-" + std::to_string(read_tag));
    zorvan_ipc::ReadBlockDataBuilder block(builder);
    block.add_type(zorvan_ipc::ReadBlockType::RETURN_FIRST_CALLED_BLOCK);
    block.add_read_tag(read_tag);
    block.add_block_count(1);
    block.add_duration(static_cast<uint32_t>(sequence.size()) * TEST_MODEL_STRIDE);
    block.add_called_block(called);
    block.add_strand_id(strand_id);
    const auto block_offset = block.Finish();
    return frame_bytes(finish(builder, zorvan_ipc::Content::ReadBlockData, block_offset.Union()));
}

}  // namespace test_server
