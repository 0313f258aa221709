/*
 * Builds the test server's replies that carry called reads, turning each read into one
 * testkit::CalledBlockSpec per message that the testkit functions then serialize. bare_block first
 * sets every field to zero or reset, so each builder fills in only what its block carries.
 * block_of_read maps one stretch of a CalledRead onto a spec: called_block_reply sends any single
 * block, and completed_batch_reply sends block 0 of each read in turn. base_mod_read_frame builds
 * a fixed four-base read with base-modification data, with no CalledRead behind it.
 */
#include "testing/called_replies.h"

#include "ipc_tools/fbbuilder_read_helper.h"
#include "testing/called_blocks.h"
#include "testing/server_catalogue.h"

namespace test_server {

namespace {

using flatbuffers::FlatBufferBuilder;

// Written into every block 0 and into the base-modification read, so tests can compare them with
// what a client reports.
constexpr const char* BASECALL_TYPE = "test_basecall";
constexpr const char* MODEL_VERSION_ID = "test_model_v1";
constexpr const char* SCALING_VERSION = "test_scaling_v1";

// A block of the server's description: every field is set here, none is left
// to the description's defaults.
testkit::CalledBlockSpec bare_block(uint32_t read_tag) {
    testkit::CalledBlockSpec spec;
    spec.read_tag = read_tag;
    spec.duration = 0;
    spec.strand_id.reset();
    spec.moves_capacity = 0;
    spec.sequence_length = 0;
    spec.model_stride = 0;
    spec.trimmed_samples = 0;
    spec.sequence.reset();
    spec.qstring.reset();
    spec.basecall_type.reset();
    spec.model_version_id.reset();
    spec.modbase_model_version_id.reset();
    return spec;
}

// Block 0 carries the read-level results; the later ones their bases only.
testkit::CalledBlockSpec block_of_read(const CalledRead& read, size_t block_index, bool with_moves) {
    const RecordedBlock& sent = read.received.first_block;
    const CalledStretch& stretch = read.blocks.at(block_index);
    // The read's tag comes from the first block the client sent, so reply blocks match that
    // request whichever block is being returned.
    testkit::CalledBlockSpec spec = bare_block(sent.read_tag);
    spec.block_index = static_cast<uint32_t>(block_index);
    // The block count is the number of called stretches, not the number of blocks the client sent.
    spec.block_count = static_cast<uint32_t>(read.blocks.size());
    spec.read_id = sent.read_id;
    spec.sub_tag = sent.sub_tag;
    spec.strand_id = sent.strand_id;
    spec.sequence = stretch.sequence;
    spec.qstring = stretch.qstring;
    if (with_moves) {
        spec.moves = stretch.moves;
    }
    // Later blocks return here, so their duration, lengths, scores, scaling, barcoding and
    // alignments keep bare_block's zero or reset values.
    if (block_index != 0) {
        spec.type = zorvan_ipc::ReadBlockType::RETURN_NEXT_CALLED_BLOCK;
        return spec;
    }
    spec.duration = sent.duration;
    spec.start_time = sent.start_time;
    spec.num_dravik_events = sent.num_dravik_events;
    // The move capacity is the read's sequence length only when moves are sent, and 0 when they
    // are not.
    spec.moves_capacity = with_moves ? read.sequence_length : 0;
    spec.sequence_length = read.sequence_length;
    spec.mean_qscore = read.mean_qscore;
    spec.median = read.median;
    spec.med_abs_dev = read.med_abs_dev;
    spec.model_stride = TEST_MODEL_STRIDE;
    spec.trimmed_samples = read.trimmed_samples;
    spec.basecall_type = BASECALL_TYPE;
    spec.model_version_id = MODEL_VERSION_ID;
    // Set, unlike the reset value that later blocks keep.
    spec.modbase_model_version_id = "";
    spec.scaling = testkit::ScalingSpec{read.median, read.med_abs_dev, SCALING_VERSION};
    // Both lambdas keep this address, so the CalledRead must outlive the serialization of the
    // spec; called_block_reply and completed_batch_reply both serialize before returning.
    const interfaces::ReadHolder* results = &read.results;
    if (read.barcoded) {
        // Barcoding is attached only for barcoded reads, while alignments are attached to every
        // block 0.
        spec.barcoding = [results](FlatBufferBuilder& builder) {
            return ipc_tools::append_barcoding_arrangements(builder, *results);
        };
    }
    spec.alignments = [results](FlatBufferBuilder& builder) {
        return ipc_tools::append_alignment_results(builder, *results);
    };
    return spec;
}

}  // namespace

ipc_tools::Message called_block_reply(const CalledRead& read, size_t block_index, bool with_moves) {
    return testkit::called_block_message(block_of_read(read, block_index, with_moves));
}

ipc_tools::Message completed_batch_reply(const std::vector<CalledRead>& reads, bool with_moves) {
    std::vector<testkit::CalledBlockSpec> blocks;
    for (const CalledRead& read : reads) {
        // Each read adds only its block 0, with all its read-level results, and the reads keep
        // their order.
        blocks.push_back(block_of_read(read, 0, with_moves));
    }
    return testkit::completed_batch_message(blocks);
}

std::vector<uint8_t> base_mod_read_frame(uint32_t read_tag, const std::string& context) {
    const std::string sequence = "CCGT";
    testkit::CalledBlockSpec spec = bare_block(read_tag);
    spec.block_count = 1;
    // Four bases times TEST_MODEL_STRIDE samples, one stride per base.
    spec.duration = static_cast<uint32_t>(sequence.size()) * TEST_MODEL_STRIDE;
    spec.strand_id = "strand-" + std::to_string(read_tag);
    spec.sequence_length = static_cast<uint32_t>(sequence.size());
    spec.model_stride = TEST_MODEL_STRIDE;
    spec.sequence = sequence;
    // One '!' quality character per base, four in all.
    spec.qstring = std::string(sequence.size(), '!');
    spec.basecall_type = BASECALL_TYPE;
    spec.model_version_id = MODEL_VERSION_ID;
    spec.modbase_model_version_id = "";
    // The probabilities are 2 × 4 = 8 zero bytes, two for each base of "CCGT".
    spec.base_mod = testkit::BaseModSpec{"C m", "5mC", context, std::vector<uint8_t>(2 * sequence.size())};
    return testkit::called_block_frame(spec);
}

}  // namespace test_server
