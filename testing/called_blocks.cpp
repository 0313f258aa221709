/*
 * Builds the flatbuffers replies of a basecall server from CalledBlockSpec descriptions. Strings,
 * vectors and nested tables are written into the builder before the table that points at them is
 * started, because a flatbuffers builder cannot build two objects at once. The optional helpers
 * turn an absent value into a null offset, which leaves the field out. append_called_block writes
 * one ReadBlockData and append_completed_batch a batch of them; finish_message makes either the
 * root of a message of the current protocol version, and the frame functions copy that message's
 * bytes out through a zmq frame.
 */
#include "testing/called_blocks.h"

#include <utility>

#include <zmq.hpp>

#include "ipc_tools/protocol_version.h"

namespace testkit {

namespace {

using flatbuffers::FlatBufferBuilder;
using flatbuffers::Offset;

// A null offset makes the table builder skip the field, so an absent text differs from an empty
// one, which is still written.
Offset<flatbuffers::String> optional_string(FlatBufferBuilder& builder, const std::optional<std::string>& text) {
    return text ? builder.CreateString(*text) : Offset<flatbuffers::String>();
}

Offset<flatbuffers::Vector<uint8_t>> optional_bytes(FlatBufferBuilder& builder,
                                                    const std::optional<std::vector<uint8_t>>& bytes) {
    return bytes ? builder.CreateVector(*bytes) : Offset<flatbuffers::Vector<uint8_t>>();
}

Offset<zorvan_ipc::BaseModData> make_base_mod(FlatBufferBuilder& builder, const BaseModSpec& spec) {
    const auto alphabet = optional_string(builder, spec.alphabet);
    const auto long_names = optional_string(builder, spec.long_names);
    const auto context = optional_string(builder, spec.context);
    const auto probs = optional_bytes(builder, spec.probs);
    return zorvan_ipc::CreateBaseModData(builder, alphabet, long_names, context, probs);
}

Offset<zorvan_ipc::AlignmentResults> append_alignment_row(FlatBufferBuilder& builder, const AlignmentRowSpec& row) {
    const auto genome = optional_string(builder, row.genome);
    const auto sam_record = optional_string(builder, row.sam_record);
    const auto bed_lines = optional_string(builder, row.bed_lines);
    // The three strings already exist here, since the table cannot be started while another object
    // is under construction.
    zorvan_ipc::AlignmentResultsBuilder table(builder);
    table.add_Genome(genome);
    table.add_sam_record(sam_record);
    table.add_bed_lines(bed_lines);
    // A bed_hits of 0 equals the schema default, so add_BedHits writes nothing for it.
    table.add_BedHits(row.bed_hits);
    return table.Finish();
}

// The order in which parts are written fixes the bytes of the test server's
// replies, which tests compare: change it only with them.
Offset<zorvan_ipc::CalledBlockData> make_called_block(FlatBufferBuilder& builder, const CalledBlockSpec& spec) {
    const auto sequence = optional_string(builder, spec.sequence);
    const auto qstring = optional_string(builder, spec.qstring);
    const auto moves = optional_bytes(builder, spec.moves);
    const auto basecall_type = optional_string(builder, spec.basecall_type);
    const auto model_version_id = optional_string(builder, spec.model_version_id);
    const auto modbase_model_version_id = optional_string(builder, spec.modbase_model_version_id);
    // Left as a null offset when spec.scaling is absent, so the field is omitted; the version
    // string is written before the scaling table is started.
    Offset<zorvan_ipc::ScalingData> scaling;
    if (spec.scaling) {
        const auto version = optional_string(builder, spec.scaling->version);
        scaling = zorvan_ipc::CreateScalingData(builder, spec.scaling->median, spec.scaling->med_abs_dev, version);
    }
    const auto base_mod = spec.base_mod ? make_base_mod(builder, *spec.base_mod) : Offset<zorvan_ipc::BaseModData>();
    // The makers run here, before CalledBlockDataBuilder starts, because they write their own
    // vectors and tables into the same builder; decltype names the alignments maker's return type
    // so that an empty maker gives a null vector offset.
    const auto barcoding = spec.barcoding ? spec.barcoding(builder) : Offset<zorvan_ipc::BarcodeArrangementResults>();
    const auto alignments = spec.alignments ? spec.alignments(builder) : decltype(spec.alignments(builder))();

    zorvan_ipc::CalledBlockDataBuilder called(builder);
    // Each number equal to its schema default of 0 is skipped by its add call, so a zero field is
    // absent from the bytes.
    called.add_moves_capacity(spec.moves_capacity);
    called.add_sequence_length(spec.sequence_length);
    called.add_mean_qscore(spec.mean_qscore);
    called.add_median(spec.median);
    called.add_med_abs_dev(spec.med_abs_dev);
    called.add_model_stride(spec.model_stride);
    called.add_trimmed_samples(spec.trimmed_samples);
    called.add_sequence(sequence);
    called.add_qstring(qstring);
    called.add_basecall_type(basecall_type);
    called.add_scaling(scaling);
    called.add_moves(moves);
    called.add_base_mod(base_mod);
    called.add_barcoding(barcoding);
    called.add_alignments(alignments);
    called.add_model_version_id(model_version_id);
    called.add_modbase_model_version_id(modbase_model_version_id);
    return called.Finish();
}

Offset<zorvan_ipc::ReadBatchData> append_completed_batch(FlatBufferBuilder& builder,
                                                         const std::vector<CalledBlockSpec>& blocks,
                                                         bool with_block_list) {
    std::vector<Offset<zorvan_ipc::ReadBlockData>> offsets;
    for (const CalledBlockSpec& block : blocks) {
        offsets.push_back(append_called_block(builder, block));
    }
    // With with_block_list false the offset 0 leaves the list out altogether, unlike an empty
    // blocks vector, which still writes an empty list; the blocks themselves are appended either
    // way.
    const auto list = with_block_list ? builder.CreateVector(offsets) : 0;
    return zorvan_ipc::CreateReadBatchData(builder, zorvan_ipc::ReadBatchType::RETURN_COMPLETED_BATCH, list);
}

}  // namespace

// Only these four fields differ from the defaults: block_for(12) gives strand id "strand-12", sub
// tag 0 and a block count of 1.
CalledBlockSpec block_for(uint32_t read_tag, uint32_t sub_tag, uint32_t block_count) {
    CalledBlockSpec spec;
    spec.read_tag = read_tag;
    spec.sub_tag = sub_tag;
    spec.block_count = block_count;
    spec.strand_id = "strand-" + std::to_string(read_tag);
    return spec;
}

Offset<zorvan_ipc::ReadBlockData> append_called_block(FlatBufferBuilder& builder, const CalledBlockSpec& spec) {
    // The called block is built first, so its offset exists before ReadBlockDataBuilder starts its
    // table.
    const auto called =
            spec.with_called_block ? make_called_block(builder, spec) : Offset<zorvan_ipc::CalledBlockData>();
    const auto strand_id = optional_string(builder, spec.strand_id);
    const auto read_id = optional_string(builder, spec.read_id);
    const auto duplex_strand_1 = optional_string(builder, spec.duplex_strand_1);
    const auto duplex_strand_2 = optional_string(builder, spec.duplex_strand_2);
    zorvan_ipc::ReadBlockDataBuilder block(builder);
    // As in make_called_block, the order of these add calls fixes the layout of the table's bytes.
    block.add_type(spec.type);
    block.add_read_tag(spec.read_tag);
    block.add_block_index(spec.block_index);
    block.add_block_count(spec.block_count);
    block.add_read_id(read_id);
    block.add_called_block(called);
    block.add_sub_tag(spec.sub_tag);
    block.add_strand_id(strand_id);
    block.add_duration(spec.duration);
    block.add_start_time(spec.start_time);
    block.add_num_dravik_events(spec.num_dravik_events);
    block.add_duplex_strand_1(duplex_strand_1);
    block.add_duplex_strand_2(duplex_strand_2);
    block.add_is_duplex_parent(spec.is_duplex_parent);
    return block.Finish();
}

ipc_tools::Message finish_message(FlatBufferBuilder& builder, zorvan_ipc::Content type, Offset<void> content) {
    // FinishMessageDataBuffer closes the builder with the message as its root, so nothing more can
    // be appended to it; the Message is then made from the finished builder.
    zorvan_ipc::FinishMessageDataBuffer(
            builder, zorvan_ipc::CreateMessageData(builder, &ipc_tools::current_version(), 0, type, content));
    return ipc_tools::Message(builder);
}

// The frame's bytes are copied into a vector so they outlive the zmq frame, which is destroyed on
// return.
std::vector<uint8_t> frame_bytes(ipc_tools::Message message) {
    zmq::message_t frame;
    message.transfer_to_zmq(frame);
    const auto* data = static_cast<const uint8_t*>(frame.data());
    return {data, data + frame.size()};
}

std::vector<uint8_t> finish_frame(FlatBufferBuilder& builder, zorvan_ipc::Content type, Offset<void> content) {
    return frame_bytes(finish_message(builder, type, content));
}

ipc_tools::Message called_block_message(const CalledBlockSpec& spec) {
    FlatBufferBuilder builder;
    const auto block = append_called_block(builder, spec);
    return finish_message(builder, zorvan_ipc::Content::ReadBlockData, block.Union());
}

std::vector<uint8_t> called_block_frame(const CalledBlockSpec& spec) {
    return frame_bytes(called_block_message(spec));
}

ipc_tools::Message completed_batch_message(const std::vector<CalledBlockSpec>& blocks, bool with_block_list) {
    FlatBufferBuilder builder;
    const auto batch = append_completed_batch(builder, blocks, with_block_list);
    return finish_message(builder, zorvan_ipc::Content::ReadBatchData, batch.Union());
}

std::vector<uint8_t> completed_batch_frame(const std::vector<CalledBlockSpec>& blocks, bool with_block_list) {
    return frame_bytes(completed_batch_message(blocks, with_block_list));
}

// Null when the message's content is not a ReadBlockData.
const zorvan_ipc::ReadBlockData* block_of(const ipc_tools::Message& message) {
    return message.get_message_data()->content_as_ReadBlockData();
}

AlignmentsMaker alignment_rows(std::vector<AlignmentRowSpec> rows) {
    // The rows are moved into the maker, which can then run any number of times and append a fresh
    // copy of every row to each builder it is given.
    return [rows = std::move(rows)](FlatBufferBuilder& builder) {
        std::vector<Offset<zorvan_ipc::AlignmentResults>> offsets;
        for (const AlignmentRowSpec& row : rows) {
            offsets.push_back(append_alignment_row(builder, row));
        }
        return builder.CreateVector(offsets);
    };
}

AlignmentsMaker repeated_alignment_row(AlignmentRowSpec row, uint32_t count) {
    return [row = std::move(row), count](FlatBufferBuilder& builder) {
        // append_alignment_row runs only once and its single offset fills every entry: count 1000
        // writes one table and a vector of 1000 offsets to it, while count 0 still writes the
        // table but leaves the vector empty.
        const std::vector<Offset<zorvan_ipc::AlignmentResults>> offsets(count, append_alignment_row(builder, row));
        return builder.CreateVector(offsets);
    };
}

}  // namespace testkit
