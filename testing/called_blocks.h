#pragma once

// Called-block replies as a basecall server sends them, from one description:
// the test server's own replies, the benchmarks' and the fuzzers' seeds, and
// the tests' ones that a well-behaved server never sends.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <flatbuffers/flatbuffers.h>

#include "ipc_tools/message.h"
#include "ipc_tools/zorvan_ipc_generated.h"

namespace testkit {

using BarcodingMaker =
        std::function<flatbuffers::Offset<zorvan_ipc::BarcodeArrangementResults>(flatbuffers::FlatBufferBuilder&)>;
using AlignmentsMaker =
        std::function<flatbuffers::Offset<flatbuffers::Vector<flatbuffers::Offset<zorvan_ipc::AlignmentResults>>>(
                flatbuffers::FlatBufferBuilder&)>;

struct ScalingSpec {
    float median = 0;
    float med_abs_dev = 0;
    std::optional<std::string> version;
};

struct BaseModSpec {
    std::optional<std::string> alphabet = "A m";
    std::optional<std::string> long_names = "6mA";
    std::optional<std::string> context = "_";
    std::optional<std::vector<uint8_t>> probs = std::vector<uint8_t>{};
};

/// One alignment row; an absent text is left out of the table.
struct AlignmentRowSpec {
    std::optional<std::string> genome = std::string("chr1");
    std::optional<std::string> sam_record = std::string();
    std::optional<std::string> bed_lines = std::string();
    int32_t bed_hits = 0;
};

/**
 * One called block. The defaults make a complete single-block read with tag
 * 7. An absent text, vector or table is left out of the frame, and so is a
 * number of 0 (the schema's default).
 */
struct CalledBlockSpec {
    zorvan_ipc::ReadBlockType type = zorvan_ipc::ReadBlockType::RETURN_FIRST_CALLED_BLOCK;
    uint32_t read_tag = 7;
    uint32_t block_index = 0;
    uint32_t block_count = 1;
    uint32_t duration = 1000;
    std::optional<std::string> read_id;
    uint32_t sub_tag = 0;
    std::optional<std::string> strand_id = std::string("strand-7");
    uint64_t start_time = 0;
    uint64_t num_dravik_events = 0;
    std::optional<std::string> duplex_strand_1;
    std::optional<std::string> duplex_strand_2;
    bool is_duplex_parent = false;

    bool with_called_block = true;
    /// A capacity hint far beyond the moves sent by default: a receiver must not trust it.
    uint32_t moves_capacity = 0xFFFFFFFF;
    uint32_t sequence_length = 4;
    float mean_qscore = 0;
    float median = 0;
    float med_abs_dev = 0;
    uint32_t model_stride = 5;
    uint32_t trimmed_samples = 100;
    std::optional<std::string> sequence = std::string("ACGT");
    std::optional<std::string> qstring = std::string("!!!!");
    std::optional<std::string> basecall_type = std::string("1D");
    std::optional<std::string> model_version_id = std::string("model-1");
    std::optional<std::string> modbase_model_version_id = std::string("modbase-1");
    std::optional<std::vector<uint8_t>> moves;
    std::optional<ScalingSpec> scaling;
    std::optional<BaseModSpec> base_mod;
    BarcodingMaker barcoding;    ///< none when empty
    AlignmentsMaker alignments;  ///< none when empty
};

/// The default block with read tag @p read_tag, strand id "strand-<tag>",
/// @p sub_tag and @p block_count.
CalledBlockSpec block_for(uint32_t read_tag, uint32_t sub_tag = 0, uint32_t block_count = 1);

/// Appends @p spec's ReadBlockData to @p builder.
flatbuffers::Offset<zorvan_ipc::ReadBlockData> append_called_block(flatbuffers::FlatBufferBuilder& builder,
                                                                   const CalledBlockSpec& spec);

/// Finishes @p builder as a reply message of the current protocol version
/// with root content @p content of type @p type.
ipc_tools::Message finish_message(flatbuffers::FlatBufferBuilder& builder, zorvan_ipc::Content type,
                                  flatbuffers::Offset<void> content);

/// The bytes of @p message, for a raw-frame reply.
std::vector<uint8_t> frame_bytes(ipc_tools::Message message);

/// The bytes of finish_message().
std::vector<uint8_t> finish_frame(flatbuffers::FlatBufferBuilder& builder, zorvan_ipc::Content type,
                                  flatbuffers::Offset<void> content);

/// A reply carrying @p spec as its ReadBlockData.
ipc_tools::Message called_block_message(const CalledBlockSpec& spec);
std::vector<uint8_t> called_block_frame(const CalledBlockSpec& spec);

/// A RETURN_COMPLETED_BATCH reply of @p blocks, in order; with
/// @p with_block_list false the block list is left out altogether.
ipc_tools::Message completed_batch_message(const std::vector<CalledBlockSpec>& blocks, bool with_block_list = true);
std::vector<uint8_t> completed_batch_frame(const std::vector<CalledBlockSpec>& blocks, bool with_block_list = true);

/// The ReadBlockData of a message made by called_block_message().
const zorvan_ipc::ReadBlockData* block_of(const ipc_tools::Message& message);

/// A maker of a row vector holding @p rows, in order.
AlignmentsMaker alignment_rows(std::vector<AlignmentRowSpec> rows);

/// A maker of a row vector holding @p count references to one table of
/// @p row: the fewest bytes a frame can carry that many rows in.
AlignmentsMaker repeated_alignment_row(AlignmentRowSpec row, uint32_t count);

}  // namespace testkit
