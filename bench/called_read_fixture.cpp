#include "bench/called_read_fixture.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "ipc_tools/fbbuilder_read_helper.h"
#include "ipc_tools/protocol_version.h"

namespace bench {

namespace {

using flatbuffers::FlatBufferBuilder;

size_t raw_data_size(const interfaces::ReadHolder& read) {
    return read.datasets.at(dataset::raw_data).count;
}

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
    const test_server::CalledRead read = call_like_test_server(sent, raw_data_size(sent), registration);
    const test_server::CalledStretch& bases = read.blocks.at(0);
    FlatBufferBuilder builder;

    std::vector<uint8_t> probabilities(read.sequence_length * BASE_MOD_CHANNELS);
    for (size_t i = 0; i < probabilities.size(); ++i) {
        probabilities[i] = static_cast<uint8_t>(i * 37);
    }
    const auto base_mod =
            zorvan_ipc::CreateBaseModData(builder, builder.CreateString(BASE_MOD_ALPHABET), builder.CreateString("5mC"),
                                          builder.CreateString("CG"), builder.CreateVector(probabilities));
    const auto scaling = zorvan_ipc::CreateScalingData(builder, read.median, read.med_abs_dev,
                                                       builder.CreateString("bench_scaling"));
    const auto barcoding = ipc_tools::append_barcoding_arrangements(builder, read.results);
    const auto alignments = ipc_tools::append_alignment_results(builder, read.results);
    const auto sequence = builder.CreateString(bases.sequence);
    const auto qstring = builder.CreateString(bases.qstring);
    const auto moves = builder.CreateVector(bases.moves);
    const auto basecall_type = builder.CreateString("bench_basecall");
    const auto model_version_id = builder.CreateString("bench_model");
    const auto modbase_model_version_id = builder.CreateString("bench_modbase_model");

    zorvan_ipc::CalledBlockDataBuilder called(builder);
    called.add_moves_capacity(read.sequence_length);
    called.add_sequence_length(read.sequence_length);
    called.add_mean_qscore(read.mean_qscore);
    called.add_median(read.median);
    called.add_med_abs_dev(read.med_abs_dev);
    called.add_model_stride(test_server::TEST_MODEL_STRIDE);
    called.add_trimmed_samples(read.trimmed_samples);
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
    const auto called_block = called.Finish();

    const test_server::RecordedBlock& block_sent = read.received.first_block;
    const auto read_id = builder.CreateString(block_sent.read_id);
    const auto strand_id = builder.CreateString(block_sent.strand_id);
    zorvan_ipc::ReadBlockDataBuilder block(builder);
    block.add_type(zorvan_ipc::ReadBlockType::RETURN_FIRST_CALLED_BLOCK);
    block.add_read_tag(block_sent.read_tag);
    block.add_block_count(1);
    block.add_duration(block_sent.duration);
    block.add_read_id(read_id);
    block.add_strand_id(strand_id);
    block.add_called_block(called_block);
    const auto content = block.Finish();

    zorvan_ipc::FinishMessageDataBuffer(
            builder, zorvan_ipc::CreateMessageData(builder, &ipc_tools::current_version(), 0,
                                                   zorvan_ipc::Content::ReadBlockData, content.Union()));
    return ipc_tools::Message(builder);
}

}  // namespace bench
