#pragma once

// Signal-like samples for the benchmarks' reads.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace bench {

/// @p count samples that look like nanopore signal: steps between levels
/// around a digitiser value of 500, with noise. The same @p seed gives the
/// same samples.
std::vector<int16_t> synthetic_samples(size_t count, uint64_t seed);

}  // namespace bench
