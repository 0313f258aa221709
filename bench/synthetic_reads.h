#pragma once

// Reads for the benchmarks of the engine's hot paths, as the public client
// hands them to the engine.

#include <cstddef>
#include <cstdint>

#include "interfaces/read_holder.h"

namespace bench {

/// A read of @p samples synthetic samples (synthetic_samples.h) carrying every
/// metadata key the engine and its message builders need: "read_id",
/// "strand_id", offset, scaling, sampling rate, start time and "duration" =
/// @p samples.
interfaces::ReadHolder synthetic_read(uint64_t read_tag, size_t samples);

}  // namespace bench
