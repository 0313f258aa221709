/*
 * Builds one benchmark read from a tag and a sample count: its metadata derives from both, and its
 * raw data are synthetic samples seeded by the tag, so equal arguments give equal reads.
 */
#include "bench/synthetic_reads.h"

#include <string>
#include <utility>

#include "bench/synthetic_samples.h"

namespace bench {

interfaces::ReadHolder synthetic_read(uint64_t read_tag, size_t samples) {
    interfaces::ReadHolder read;
    read.read_tag = read_tag;
    // Tag 7 gives "bench-read-7", which serves as both read and strand id.
    const std::string read_id = "bench-read-" + std::to_string(read_tag);
    auto& metadata = read.metadata;
    metadata.insert("read_id", read_id);
    metadata.insert("strand_id", read_id);
    metadata.insert("daq_offset", 12.0f);
    metadata.insert("daq_scaling", 0.18f);
    metadata.insert("sampling_rate", 4000.0f);
    // Start time is the tag times 1000, so tag 3 starts at 3000.
    metadata.insert("start_time", static_cast<uint64_t>(read_tag * 1000));
    metadata.insert("duration", static_cast<uint64_t>(samples));
    vorn::data_wrappers::v2::DataSetData raw_data;
    raw_data.own(synthetic_samples(samples, read_tag));
    read.datasets.emplace(dataset::raw_data, std::move(raw_data));
    return read;
}

}  // namespace bench
