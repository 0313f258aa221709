#pragma once

// Reads for tests, fuzzers and benchmarks, in the two forms the engine sees:
// as a caller passes one and as the public layer hands it on.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "interfaces/read_holder.h"

namespace testkit {

/// @p count samples 0, 1, 2, ... (wrapping at the int16 range).
std::vector<int16_t> ramp(size_t count);

/// @p count samples that look like nanopore signal: steps between levels
/// around a digitiser value of 500, with noise. The same @p seed gives the
/// same samples on every run and machine.
std::vector<int16_t> synthetic_samples(size_t count, uint64_t seed);

/// A read as a caller passes it: @p samples as its int16 raw data, "read_id"
/// "read-<tag>", offset -12.5, scaling 0.25, sampling rate 4000 and start time
/// 123456: every key the client requires, and nothing it stamps itself.
interfaces::ReadHolder caller_read(uint64_t read_tag, std::vector<int16_t> samples);

/// caller_read() as the engine receives it: also "strand_id" "strand-<tag>"
/// and "duration" the number of samples.
interfaces::ReadHolder engine_read(uint64_t read_tag, std::vector<int16_t> samples);

/// engine_read() of @p samples synthetic_samples() seeded with the read tag.
interfaces::ReadHolder synthetic_read(uint64_t read_tag, size_t samples);

/// engine_read() of @p samples ramp samples, owned as the engine's queues own reads.
std::unique_ptr<interfaces::ReadHolder> engine_read_ptr(uint64_t read_tag, uint64_t samples);

/// engine_read_ptr() of each (tag, samples) pair, in order.
interfaces::ReadList engine_reads(const std::vector<std::pair<uint64_t, uint64_t>>& reads);

/// The read tags of @p reads, in order (a sub-read as "<tag>.<sub tag>").
std::vector<std::string> tags_of(const interfaces::ReadList& reads);

/// "<tag>" or "<tag>.<sub tag>" for a sub-read.
std::string tag_text(uint64_t read_tag, uint64_t sub_tag);

}  // namespace testkit
