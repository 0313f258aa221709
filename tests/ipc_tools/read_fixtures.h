#pragma once

// Reads as the public layer hands them to the engine, for the builder tests.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "interfaces/read_holder.h"

namespace ipc_test {

/// A read carrying @p samples as its int16 raw data and every metadata key
/// the block builder requires, with "duration" the number of samples.
inline interfaces::ReadHolder make_raw_read(uint64_t read_tag, std::vector<int16_t> samples) {
    interfaces::ReadHolder read;
    read.read_tag = read_tag;
    auto& metadata = read.metadata;
    metadata.insert("read_id", "read-" + std::to_string(read_tag));
    metadata.insert("strand_id", "strand-" + std::to_string(read_tag));
    metadata.insert("sampling_rate", 4000.0f);
    metadata.insert("daq_scaling", 0.25f);
    metadata.insert("daq_offset", -12.5f);
    metadata.insert("duration", static_cast<uint64_t>(samples.size()));
    vorn::data_wrappers::v2::DataSetData raw_data;
    raw_data.own(std::move(samples));
    read.datasets.emplace(dataset::raw_data, std::move(raw_data));
    return read;
}

/// @p count samples 0, 1, 2, ... (wrapping at the int16 range).
inline std::vector<int16_t> ramp(size_t count) {
    std::vector<int16_t> samples(count);
    for (size_t i = 0; i < count; ++i) {
        samples[i] = static_cast<int16_t>(i);
    }
    return samples;
}

}  // namespace ipc_test
