#pragma once

// Packing a read, or one stretch of its samples, into a ReadBlockData table:
// the content of raw-block messages and the elements of batch messages.
//
// Each function adds its table to a builder the caller owns and returns its
// offset; the caller wraps it in the message root and finishes the buffer.
// Call them while no table is open in the builder: they make their strings,
// vectors and sub-tables before opening their own table. After an exception
// the builder holds a partly built block and must be discarded.

#include <cstdint>

#include <flatbuffers/flatbuffers.h>

#include "interfaces/read_holder.h"
#include "ipc_tools/zorvan_ipc_generated.h"

namespace ipc_tools {

/**
 * Adds block @p block_index of @p block_count of @p read: @p count samples of
 * its `raw_data` data set from sample @p offset on, and its metadata. A whole
 * read in a batch is count = its "duration", block 0 of 1, offset 0.
 *
 * Metadata read (each with exactly this type; another type counts as absent):
 * - required: "sampling_rate", "daq_scaling", "daq_offset" (float),
 *   "strand_id", "read_id" (string), "duration" (uint64);
 * - optional: "sequencing_kit", "flow_cell_product_code" (string; left out
 *   when absent, an error when of another type), "num_dravik_events",
 *   "start_time" (uint64; 0 when absent or of another type), and the keys of
 *   append_duplex_metadata() and append_scaling_override().
 * Read tag, sub-read tag and duration travel as their low 32 bits; zero
 * scalars are not stored; "strand_id" and "read_id" always are.
 *
 * Contract: the read tag and sub-read tag fit in 32 bits (a read is matched
 * by its full tag when it comes back), and [@p offset, @p offset + @p count)
 * lies within the raw samples. Under a policy that lets a violation go on,
 * only samples that exist are copied.
 *
 * @throws std::out_of_range "map::at" without a `raw_data` data set, before
 *         any key is read.
 * @throws std::runtime_error "Invalid array type requested." when `raw_data`
 *         is not int16.
 * @throws std::out_of_range "Key '<key>' not found." for a missing required
 *         key or a mistyped optional one; keys are checked in the order
 *         sequencing_kit, flow_cell_product_code, duplex keys, sampling_rate,
 *         strand_id, read_id, daq_scaling, daq_offset, duration.
 */
flatbuffers::Offset<zorvan_ipc::ReadBlockData> append_read_block_data(flatbuffers::FlatBufferBuilder& builder,
                                                                      const interfaces::ReadHolder& read,
                                                                      uint64_t count, uint64_t block_index,
                                                                      uint64_t block_count, uint64_t offset);

/**
 * Adds the read's duplex pairing {"channel" int32, "mux" uint32, "run_id"
 * string}, or returns a null offset and adds nothing when any of the three
 * keys is absent (whatever the others' types).
 * @throws std::out_of_range "Key '<key>' not found." when all three exist but
 *         one has another type (checked in the order run_id, mux, channel).
 */
flatbuffers::Offset<zorvan_ipc::DuplexPairingData> append_duplex_metadata(flatbuffers::FlatBufferBuilder& builder,
                                                                          const interfaces::ReadHolder& read);

/**
 * Adds the read's scaling override {"scaling_override_median",
 * "scaling_override_med_abs_dev"} when its bool "scaling_override" is true;
 * a value absent or not a float counts as 0.0. Returns a null offset and adds
 * nothing when "scaling_override" is false, absent or not a bool. Never throws
 * except std::bad_alloc.
 */
flatbuffers::Offset<zorvan_ipc::ScalingOverrideData> append_scaling_override(flatbuffers::FlatBufferBuilder& builder,
                                                                             const interfaces::ReadHolder& read);

}  // namespace ipc_tools
