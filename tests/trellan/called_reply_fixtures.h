#pragma once

// Called-read replies as a basecall server sends them, including ones a
// well-behaved server never would, and a trace sink that keeps its lines.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <flatbuffers/flatbuffers.h>

#include "common/trace.h"
#include "ipc_tools/message.h"
#include "ipc_tools/zorvan_ipc_generated.h"

namespace unpacking_test {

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

/// One called block. The defaults make a complete single-block read with tag 7.
struct CalledBlockSpec {
    zorvan_ipc::ReadBlockType type = zorvan_ipc::ReadBlockType::RETURN_FIRST_CALLED_BLOCK;
    uint32_t read_tag = 7;
    uint32_t sub_tag = 0;
    uint32_t block_count = 1;
    uint32_t duration = 1000;
    std::optional<std::string> strand_id = std::string("strand-7");
    std::optional<std::string> duplex_strand_1;
    std::optional<std::string> duplex_strand_2;
    bool is_duplex_parent = false;
    uint64_t start_time = 0;
    uint64_t num_dravik_events = 0;

    bool with_called_block = true;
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

/// The finished MessageData buffer holding @p spec as its ReadBlockData.
std::vector<uint8_t> called_block_frame(const CalledBlockSpec& spec);

/// @p spec as a received, verified message.
ipc_tools::Message called_block_message(const CalledBlockSpec& spec);

/// The ReadBlockData of a message made by called_block_message().
const zorvan_ipc::ReadBlockData* block_of(const ipc_tools::Message& message);

/// A maker of a row vector holding @p rows, in order.
AlignmentsMaker alignment_rows(std::vector<AlignmentRowSpec> rows);

/// A trace domain that is on and keeps the message lines written to it.
class RecordingTrace : public common::diagnostics::tracing::details::TraceContext {
public:
    void write_entry(const std::string&) override {}
    void write_exit(const std::string&) override {}
    void write_exit(const std::string&, std::chrono::nanoseconds) override {}
    void write_message(const std::string& name, const std::string& message) override {
        lines.emplace_back(name, message);
    }
    void write_message(const std::string& name, std::function<std::string()> message) override {
        lines.emplace_back(name, message());
    }
    void write_message(const std::string& name, const std::string& message, std::chrono::nanoseconds) override {
        lines.emplace_back(name, message);
    }
    bool is_active() const override { return true; }

    std::vector<std::pair<std::string, std::string>> lines;
};

}  // namespace unpacking_test
