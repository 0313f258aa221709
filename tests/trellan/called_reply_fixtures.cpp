/*
 * Builds FlatBuffers byte frames that imitate a server's read-block reply so tests can feed chosen
 * and deliberately malformed values to unpacking code. Each spec field that is an unset optional
 * becomes a null offset, so that field is left out of the buffer rather than sent empty. Nested
 * parts are always built first: strings and vectors, then child tables, then the read block, then
 * the message root. This order is required because a FlatBuffers table can only reference objects
 * that are already finished.
 */
#include "called_reply_fixtures.h"

#include <zmq.hpp>

namespace unpacking_test {

namespace {

using flatbuffers::FlatBufferBuilder;
using flatbuffers::Offset;

// Returns a null offset when the text is absent, so the field is omitted entirely; an empty but
// present string is still written and reads back as "".
Offset<flatbuffers::String> optional_string(FlatBufferBuilder& builder, const std::optional<std::string>& text) {
    return text ? builder.CreateString(*text) : Offset<flatbuffers::String>();
}

// Every child string and the probs vector are created before CreateBaseModData starts the table,
// because nothing may be created while a table is open.
Offset<zorvan_ipc::BaseModData> make_base_mod(FlatBufferBuilder& builder, const BaseModSpec& spec) {
    const auto alphabet = optional_string(builder, spec.alphabet);
    const auto long_names = optional_string(builder, spec.long_names);
    const auto context = optional_string(builder, spec.context);
    const auto probs = spec.probs ? builder.CreateVector(*spec.probs) : Offset<flatbuffers::Vector<uint8_t>>();
    return zorvan_ipc::CreateBaseModData(builder, alphabet, long_names, context, probs);
}

Offset<zorvan_ipc::CalledBlockData> make_called_block(FlatBufferBuilder& builder, const CalledBlockSpec& spec) {
    const auto sequence = optional_string(builder, spec.sequence);
    const auto qstring = optional_string(builder, spec.qstring);
    const auto basecall_type = optional_string(builder, spec.basecall_type);
    const auto model_version_id = optional_string(builder, spec.model_version_id);
    const auto modbase_model_version_id = optional_string(builder, spec.modbase_model_version_id);
    // Stays null unless scaling is given; the version string inside it must be created before
    // CreateScalingData opens the scaling table.
    Offset<zorvan_ipc::ScalingData> scaling;
    if (spec.scaling) {
        const auto version = optional_string(builder, spec.scaling->version);
        scaling = zorvan_ipc::CreateScalingData(builder, spec.scaling->median, spec.scaling->med_abs_dev, version);
    }
    const auto moves = spec.moves ? builder.CreateVector(*spec.moves) : Offset<flatbuffers::Vector<uint8_t>>();
    const auto base_mod = spec.base_mod ? make_base_mod(builder, *spec.base_mod) : Offset<zorvan_ipc::BaseModData>();
    // The barcoding and alignments makers write their nested objects into this same builder and
    // return offsets, so they must run here, before the block table is opened.
    const auto barcoding = spec.barcoding ? spec.barcoding(builder) : Offset<zorvan_ipc::BarcodeArrangementResults>();
    // The decltype operand is unevaluated, so this only default-constructs a null offset of the
    // maker's return type without calling the maker.
    const auto alignments = spec.alignments ? spec.alignments(builder) : decltype(spec.alignments(builder))();
    // A capacity hint far beyond the moves sent: the receiver must not trust it.
    const uint32_t moves_capacity = 0xFFFFFFFF;
    return zorvan_ipc::CreateCalledBlockData(builder, moves_capacity, spec.sequence_length, spec.mean_qscore,
                                             spec.median, spec.med_abs_dev, spec.model_stride, spec.trimmed_samples,
                                             sequence, qstring, basecall_type, scaling, moves, base_mod, barcoding,
                                             alignments, model_version_id, modbase_model_version_id);
}

}  // namespace

std::vector<uint8_t> called_block_frame(const CalledBlockSpec& spec) {
    FlatBufferBuilder builder;
    // When with_called_block is false, the called field is absent and readers of the block find no
    // called data.
    const auto called =
            spec.with_called_block ? make_called_block(builder, spec) : Offset<zorvan_ipc::CalledBlockData>();
    const auto strand_id = optional_string(builder, spec.strand_id);
    const auto duplex_strand_1 = optional_string(builder, spec.duplex_strand_1);
    const auto duplex_strand_2 = optional_string(builder, spec.duplex_strand_2);
    // The literal zeros fill block fields that these fixtures never vary.
    const auto block = zorvan_ipc::CreateReadBlockData(builder, spec.type, spec.read_tag, 0, spec.block_count,
                                                       spec.duration, 0, 0, 0, 0, called, 0, spec.sub_tag, strand_id,
                                                       spec.start_time, spec.num_dravik_events, 0, 0, duplex_strand_1,
                                                       duplex_strand_2, spec.is_duplex_parent);
    // The protocol version is fixed for every frame, and the root is finished with the "0020" file
    // identifier.
    const zorvan_ipc::ProtocolVersion version(20, 0, 0);
    builder.Finish(zorvan_ipc::CreateMessageData(builder, &version, builder.CreateString("server"),
                                                 zorvan_ipc::Content::ReadBlockData, block.Union()),
                   "0020");
    // Copies the bytes out because the finished buffer is owned by the builder, which is destroyed
    // on return.
    return std::vector<uint8_t>(builder.GetBufferPointer(), builder.GetBufferPointer() + builder.GetSize());
}

ipc_tools::Message called_block_message(const CalledBlockSpec& spec) {
    const std::vector<uint8_t> bytes = called_block_frame(spec);
    return ipc_tools::Message(zmq::message_t(bytes.begin(), bytes.end()));
}

// The generated content_as_ReadBlockData accessor yields null if the message's content type is not
// ReadBlockData.
const zorvan_ipc::ReadBlockData* block_of(const ipc_tools::Message& message) {
    return message.get_message_data()->content_as_ReadBlockData();
}

AlignmentsMaker alignment_rows(std::vector<AlignmentRowSpec> rows) {
    // The rows are moved into the closure, so the maker owns them. Each call appends a new,
    // independent set of tables to the builder passed in.
    return [rows = std::move(rows)](FlatBufferBuilder& builder) {
        std::vector<Offset<zorvan_ipc::AlignmentResults>> offsets;
        for (const AlignmentRowSpec& row : rows) {
            // All three strings for a row are created before AlignmentResultsBuilder opens its
            // table; creating them after the table is opened is not allowed.
            const auto genome = optional_string(builder, row.genome);
            const auto sam_record = optional_string(builder, row.sam_record);
            const auto bed_lines = optional_string(builder, row.bed_lines);
            zorvan_ipc::AlignmentResultsBuilder table(builder);
            table.add_Genome(genome);
            table.add_sam_record(sam_record);
            table.add_bed_lines(bed_lines);
            table.add_BedHits(row.bed_hits);
            offsets.push_back(table.Finish());
        }
        return builder.CreateVector(offsets);
    };
}

}  // namespace unpacking_test
