#pragma once

/**
 * @file read_checks.h
 * @brief Internal to libtrellan: whether a read holds what the server needs,
 *        and the values stamped on a read before the engine takes it.
 */

#include <optional>
#include <string>

#include "apps/read.h"
#include "interfaces/read_holder.h"

namespace apps {

/**
 * Why @p read cannot be sent, or nothing when it can.
 *
 * First every missing item is named: "Missing data in ReadHolder object:"
 * followed by, in this order, " raw_data dataset not found.",
 * " read_id metadata field not found.", " daq_offset field not found.",
 * " daq_scaling metadata field not found.", " sampling_rate metadata field
 * not found.", " start_time metadata field not found." and, with @p duplex,
 * the same for "channel", "mux" and "run_id". A metadata item is present when
 * its key exists, whatever the type of its value.
 *
 * When nothing is missing, every item the server's messages cannot carry is
 * named: "Invalid data in ReadHolder object:" followed by " read tag <tag> is
 * above 4294967295." (tags travel as 32 bits and could not be matched when the
 * read comes back), " raw_data dataset is not of type int16." (also for an
 * element size other than 2), " raw_data dataset has no data for its <count>
 * samples." (a null data pointer), " <key> metadata field holds a NUL
 * character." for string "read_id", "run_id", "sequencing_kit" and
 * "flow_cell_product_code", and " <key> metadata field is not of type
 * <type>." for float "daq_offset", "daq_scaling" and "sampling_rate", uint64
 * "start_time" and, with @p duplex, int32 "channel", uint32 "mux" and string
 * "run_id". "read_id" of another type than string is left to stamp_read().
 */
std::optional<std::string> find_read_problem(const interfaces::ReadHolder& read, bool duplex);

/**
 * Sets "strand_id" to the read's "read_id", "duration" to its number of raw
 * samples and the record's priority to @p priority, in that order. The read
 * must have passed find_read_problem().
 * @throws std::out_of_range "Key 'read_id' not found." when "read_id" is not
 *         a string; nothing is stamped then.
 */
void stamp_read(interfaces::ReadHolder& read, Read::Priority priority);

}  // namespace apps
