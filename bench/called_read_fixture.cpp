/*
 * Builds benchmark fixtures that mirror the test basecall server. call_like_test_server turns a
 * sent read into the record the server would have received, splitting its raw samples into blocks,
 * and hands it to test_server::call_read. called_read_reply calls a read in one block and packs
 * the result into a called-block message, together with fixed model names, scaling,
 * base-modification probabilities, and barcoding and alignment results.
 */
#include "bench/called_read_fixture.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "ipc_tools/fbbuilder_read_helper.h"
#include "testing/called_blocks.h"

namespace bench {

namespace {

// Sample count of the read's raw data set; at() throws when the read has none.
size_t raw_data_size(const interfaces::ReadHolder& read) {
    return read.datasets.at(dataset::raw_data).count;
}

// Five space-separated channel names, one for each of the BASE_MOD_CHANNELS channels.
const std::string BASE_MOD_ALPHABET = "A C m G T";
constexpr size_t BASE_MOD_CHANNELS = 5;

}  // namespace

test_server::CalledRead call_like_test_server(const interfaces::ReadHolder& sent, size_t block_size,
                                              const ipc_tools::ConnectionInfo& registration) {
    namespace read_data = vorn::data_wrappers::v2::read_data;
    const auto& metadata = sent.metadata;
    test_server::ReceivedRead received;
    received.first_block.read_tag = static_cast<uint32_t>(sent.read_tag);
    received.first_block.duration = static_cast<uint32_t>(metadata.get<read_data::duration>());
    received.first_block.read_id = metadata.get<read_data::read_id>();
    received.first_block.strand_id = metadata.get<read_data::strand_id>();
    const auto& raw_data = sent.datasets.at(dataset::raw_data);
    const int16_t* samples = raw_data.get_array<int16_t>();
    received.samples.assign(samples, samples + raw_data.count);
    // Cuts the samples into blocks of block_size, with a shorter last block: 10 samples in blocks
    // of 4 give sizes 4, 4, 2 and a block_count of 3, and zero samples give no blocks.
    for (size_t start = 0; start < raw_data.count; start += block_size) {
        received.block_sizes.push_back(std::min<size_t>(block_size, raw_data.count - start));
    }
    received.first_block.block_count = static_cast<uint32_t>(received.block_sizes.size());
    return test_server::call_read(std::move(received), registration);
}

ipc_tools::Message called_read_reply(const interfaces::ReadHolder& sent) {
    ipc_tools::ConnectionInfo registration;
    registration.barcode_kits = "TEST-KIT-1";
    registration.align_ref = "/bench/ref.mmi";
    registration.bed_file = "/bench/ref.bed";
    // Using the full sample count as the block size makes one block, so blocks.at(0) holds the
    // whole called sequence.
    const test_server::CalledRead read = call_like_test_server(sent, raw_data_size(sent), registration);
    const test_server::CalledStretch& bases = read.blocks.at(0);

    // Each value is i*37 truncated to 8 bits, giving 0, 37, 74 up to 222, then 3 (259 mod 256).
    std::vector<uint8_t> probabilities(read.sequence_length * BASE_MOD_CHANNELS);
    for (size_t i = 0; i < probabilities.size(); ++i) {
        probabilities[i] = static_cast<uint8_t>(i * 37);
    }
    const test_server::RecordedBlock& block_sent = read.received.first_block;
    testkit::CalledBlockSpec spec;
    spec.read_tag = block_sent.read_tag;
    spec.duration = block_sent.duration;
    spec.read_id = block_sent.read_id;
    spec.strand_id = block_sent.strand_id;
    spec.moves_capacity = read.sequence_length;
    spec.sequence_length = read.sequence_length;
    spec.mean_qscore = read.mean_qscore;
    spec.median = read.median;
    spec.med_abs_dev = read.med_abs_dev;
    spec.model_stride = test_server::TEST_MODEL_STRIDE;
    spec.trimmed_samples = read.trimmed_samples;
    spec.sequence = bases.sequence;
    spec.qstring = bases.qstring;
    spec.moves = bases.moves;
    spec.basecall_type = "bench_basecall";
    spec.model_version_id = "bench_model";
    spec.modbase_model_version_id = "bench_modbase_model";
    spec.scaling = testkit::ScalingSpec{read.median, read.med_abs_dev, "bench_scaling"};
    spec.base_mod = testkit::BaseModSpec{BASE_MOD_ALPHABET, "5mC", "CG", probabilities};
    // Both callbacks hold read by reference, which stays valid through the called_block_message
    // call below.
    spec.barcoding = [&read](flatbuffers::FlatBufferBuilder& builder) {
        return ipc_tools::append_barcoding_arrangements(builder, read.results);
    };
    spec.alignments = [&read](flatbuffers::FlatBufferBuilder& builder) {
        return ipc_tools::append_alignment_results(builder, read.results);
    };
    return testkit::called_block_message(spec);
}

}  // namespace bench
