/*
 * Packs a read's raw samples and metadata into ReadBlockData tables in a builder the caller owns.
 * append_read_block_data checks that both tags fit 32 bits and copies the stretch of samples into
 * a vector. It then reads every metadata value and creates every string and sub-table, including
 * those of append_duplex_metadata and append_scaling_override, before opening its own table,
 * because FlatBuffers allows no nested creation while a table is open. The order of those reads
 * decides which missing key is reported first.
 */
#include "ipc_tools/read_block_builder.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <string>

#include "common/contract.h"
#include "common/never_destroyed.h"
#include "ipc_tools/metadata_values.h"

namespace ipc_tools {

namespace {

using vorn::data_wrappers::v2::Metadata;
namespace values = metadata_values;

// This is the largest tag that passes the 32-bit wire field unchanged: 4294967295.
constexpr uint64_t LARGEST_WIRE_TAG = std::numeric_limits<uint32_t>::max();

// Keys longer than a std::string holds without allocating, made once rather
// than for every block built (the metadata interface takes std::string keys),
// and never destroyed: blocks are built, on a new connection and for a caller
// still inside a call, while the process exits.
common::NeverDestroyed<const std::string> FLOW_CELL_PRODUCT_CODE("flow_cell_product_code");
common::NeverDestroyed<const std::string> NUM_DRAVIK_EVENTS("num_dravik_events");
common::NeverDestroyed<const std::string> SCALING_OVERRIDE("scaling_override");
common::NeverDestroyed<const std::string> SCALING_OVERRIDE_MED_ABS_DEV("scaling_override_med_abs_dev");
common::NeverDestroyed<const std::string> SCALING_OVERRIDE_MEDIAN("scaling_override_median");

// Only the low 32 bits are kept, so 2^32 + 5 becomes 5. Tags are checked against LARGEST_WIRE_TAG
// before they get here.
uint32_t low_32_bits(uint64_t value) {
    return static_cast<uint32_t>(value);
}

// An absent key gives a null offset, which the table builder then leaves out. A value of another
// type throws through values::optional.
flatbuffers::Offset<flatbuffers::String> optional_string(flatbuffers::FlatBufferBuilder& builder,
                                                         const Metadata& metadata, const std::string& key) {
    const std::string* value = values::optional<std::string>(metadata, key);
    return value ? builder.CreateString(*value) : flatbuffers::Offset<flatbuffers::String>();
}

// Copies samples [offset, offset + count) straight into a new vector of the builder.
flatbuffers::Offset<flatbuffers::Vector<int16_t>> append_samples(flatbuffers::FlatBufferBuilder& builder,
                                                                 const interfaces::ReadHolder& read, uint64_t count,
                                                                 uint64_t offset) {
    const auto& raw_data = read.datasets.at(dataset::raw_data);
    const int16_t* samples = raw_data.get_array<int16_t>();
    const uint64_t available = raw_data.count;
    // The bound is written as count <= available - offset, after offset <= available, so no sum
    // can wrap; offset + count with a huge offset could overflow and pass.
    CONTRACT_CHECK(offset <= available && count <= available - offset,
                   "Block of " + std::to_string(count) + " samples at offset " + std::to_string(offset) +
                           " lies outside the read's " + std::to_string(available) + " raw samples.");
    // Clamping matters only when a violation is allowed to go on. With 100 samples, offset 90 and
    // count 20 copy 10 samples; offset 150 starts at 100, copies none and yields an empty vector.
    const uint64_t first = std::min(offset, available);
    const uint64_t copied = std::min(count, available - first);
    int16_t* target = nullptr;
    const auto vector = builder.CreateUninitializedVector(copied, &target);
    if (copied > 0) {
        std::memcpy(target, samples + first, copied * sizeof(int16_t));
    }
    return vector;
}

}  // namespace

flatbuffers::Offset<zorvan_ipc::ReadBlockData> append_read_block_data(flatbuffers::FlatBufferBuilder& builder,
                                                                      const interfaces::ReadHolder& read,
                                                                      uint64_t count, uint64_t block_index,
                                                                      uint64_t block_count, uint64_t offset) {
    // Both tags are checked before anything is added to the builder.
    CONTRACT_CHECK(read.read_tag <= LARGEST_WIRE_TAG,
                   "Read tag " + std::to_string(read.read_tag) +
                           " does not fit the 32-bit wire field; the called read could not be matched.");
    CONTRACT_CHECK(read.sub_tag <= LARGEST_WIRE_TAG,
                   "Sub-read tag " + std::to_string(read.sub_tag) +
                           " does not fit the 32-bit wire field; the called read could not be matched.");
    // The samples come first, so a missing or mistyped raw_data fails before any metadata key is
    // read.
    const auto samples = append_samples(builder, read, count, offset);
    // Block 0 is the first raw block, and any other index, such as 3, is a next block. block_count
    // plays no part in this choice.
    const auto type = block_index != 0 ? zorvan_ipc::ReadBlockType::PASS_NEXT_RAW_BLOCK
                                       : zorvan_ipc::ReadBlockType::PASS_FIRST_RAW_BLOCK;

    const Metadata& metadata = read.metadata;
    const auto sequencing_kit = optional_string(builder, metadata, "sequencing_kit");
    const auto flow_cell_product_code = optional_string(builder, metadata, FLOW_CELL_PRODUCT_CODE.get());
    const auto duplex_pairing = append_duplex_metadata(builder, read);
    const auto scaling_override = append_scaling_override(builder, read);
    // required throws on an absent or mistyped key, while or_default gives 0, so start_time and
    // num_dravik_events never stop a block.
    const float sampling_rate = values::required<float>(metadata, "sampling_rate");
    const auto num_dravik_events = values::or_default<uint64_t>(metadata, NUM_DRAVIK_EVENTS.get());
    const auto start_time = values::or_default<uint64_t>(metadata, "start_time");
    const auto strand_id = builder.CreateString(values::required<std::string>(metadata, "strand_id"));
    const auto read_id = builder.CreateString(values::required<std::string>(metadata, "read_id"));
    const float daq_scaling = values::required<float>(metadata, "daq_scaling");
    const float daq_offset = values::required<float>(metadata, "daq_offset");
    const auto duration = values::required<uint64_t>(metadata, "duration");

    // All offsets now exist, so the table can be opened. Null offsets, such as an absent
    // sequencing kit or duplex pairing, are skipped by the builder and leave their fields out.
    zorvan_ipc::ReadBlockDataBuilder block(builder);
    block.add_type(type);
    block.add_read_tag(low_32_bits(read.read_tag));
    block.add_block_index(low_32_bits(block_index));
    block.add_block_count(low_32_bits(block_count));
    block.add_duration(low_32_bits(duration));
    block.add_daq_offset(daq_offset);
    block.add_daq_scaling(daq_scaling);
    block.add_read_id(read_id);
    block.add_raw_data(samples);
    block.add_scaling_override(scaling_override);
    block.add_sub_tag(low_32_bits(read.sub_tag));
    block.add_strand_id(strand_id);
    block.add_start_time(start_time);
    block.add_num_dravik_events(num_dravik_events);
    block.add_sampling_rate(sampling_rate);
    block.add_duplex_pairing(duplex_pairing);
    block.add_sequencing_kit(sequencing_kit);
    block.add_flow_cell_product_code(flow_cell_product_code);
    return block.Finish();
}

flatbuffers::Offset<zorvan_ipc::DuplexPairingData> append_duplex_metadata(flatbuffers::FlatBufferBuilder& builder,
                                                                          const interfaces::ReadHolder& read) {
    const Metadata& metadata = read.metadata;
    // All three keys must exist or the pairing is left out. Their types are enforced only after
    // that, so a read with just a channel never throws here.
    if (!metadata.exists("channel") || !metadata.exists("mux") || !metadata.exists("run_id")) {
        return {};
    }
    const auto& run_id = values::required<std::string>(metadata, "run_id");
    const auto mux = values::required<uint32_t>(metadata, "mux");
    const auto channel = values::required<int32_t>(metadata, "channel");
    const auto run_id_text = builder.CreateString(run_id);
    return zorvan_ipc::CreateDuplexPairingData(builder, channel, mux, run_id_text);
}

flatbuffers::Offset<zorvan_ipc::ScalingOverrideData> append_scaling_override(flatbuffers::FlatBufferBuilder& builder,
                                                                             const interfaces::ReadHolder& read) {
    const Metadata& metadata = read.metadata;
    // A value that is absent, mistyped or false reads as false here, so only a bool true adds the
    // sub-table.
    if (!values::or_default<bool>(metadata, SCALING_OVERRIDE.get())) {
        return {};
    }
    const auto med_abs_dev = values::or_default<float>(metadata, SCALING_OVERRIDE_MED_ABS_DEV.get());
    const auto median = values::or_default<float>(metadata, SCALING_OVERRIDE_MEDIAN.get());
    return zorvan_ipc::CreateScalingOverrideData(builder, median, med_abs_dev);
}

}  // namespace ipc_tools
