#pragma once

/// @file
/// Reads as Python dictionaries: the input dictionary of `Trellan.pass_read`
/// into an `apps::Read`, and a called read back into a dictionary.
///
/// Everything here runs with the interpreter lock held.

#include <optional>
#include <string>
#include <vector>

#include <pybind11/pybind11.h>

#include "apps/read.h"
#include "python/skipped_items.h"

namespace pelmora {

/**
 * Fills the new read @p read from @p input.
 *
 * Required keys: "read_tag" (int, 0 to 4294967295), "raw_data" (one-dimensional
 * numpy array of native int16, any stride, copied in logical order), "read_id"
 * (non-empty str), "daq_offset", "daq_scaling", "sampling_rate" (float),
 * "start_time" (int). Optional: "override_scaling" (bool), "scaling_med",
 * "scaling_mad" (float), "channel", "mux" (int, signed 32-bit), "run_id" (str),
 * "duration" (int). Other keys are ignored. Keys may also be bytes or
 * bytearray; any other key is refused.
 *
 * An int out of its key's range is refused like a value of another type, and
 * so is a str that cannot be encoded as UTF-8 (a lone surrogate), as key or
 * as value. A "read_id" or "run_id" holding a NUL character is stored: see
 * `module_refusal`.
 *
 * @param refusal when given, receives why the dictionary was refused, naming
 *        the key and the value ("'channel' must be an int from -2147483648 to
 *        2147483647, not 1099511627776.", "key 5 (with value 'x') must be a
 *        str or bytes.") or the required keys missing.
 * @returns true when every required key was given and no value was refused;
 *          on false the read may hold part of the values.
 * @throws pybind11::error_already_set when numpy cannot view the array, and
 *         for a failure that is not the dictionary's (a MemoryError, a
 *         KeyboardInterrupt), which passes on unchanged.
 */
bool dict_to_read(const pybind11::dict& input, apps::Read& read, std::string* refusal = nullptr);

/**
 * Appends one new read to @p reads for each element of @p input, in order,
 * each filled by `dict_to_read`. An element that is not a dict goes through
 * `dict()` first.
 *
 * @param refusal when given, receives why the list was refused, naming the
 *        element: "Read at index 1 refused: " followed by `dict_to_read`'s
 *        reason.
 * @returns true when every element was accepted; on false @p reads may hold
 *          part of the reads.
 * @throws pybind11::error_already_set for an element that `dict()` cannot
 *         convert, and as `dict_to_read`.
 */
bool list_to_reads(const pybind11::list& input, std::vector<apps::Read>& reads, std::string* refusal = nullptr);

/**
 * Why the module refuses @p read, which `dict_to_read` accepted: "Read
 * refused: 'read_id' must be a str without NUL characters, not 'a\x00b'."
 * for a "read_id" or "run_id" holding a NUL character; none otherwise. The
 * library would refuse such a read too, naming neither key nor value, so
 * this is asked where the library would be: after the check of the wait.
 * @throws pybind11::error_already_set for a failure of the interpreter (a
 *         MemoryError) while the value is described.
 */
std::optional<std::string> module_refusal(const apps::Read& read);

/**
 * As the other `module_refusal`, for @p reads, which `list_to_reads` accepted
 * and which are refused together: the first read, in order, refused for a
 * text ("Read at index 1 refused: " and the reason) or for a read tag an
 * earlier read has ("Read at index 2 refused: 'read_tag' 5 is also the read
 * tag of the read at index 0."); none when every read is accepted.
 */
std::optional<std::string> module_refusal(const std::vector<apps::Read>& reads);

/**
 * A new dictionary with "read_tag", "sub_tag", "priority" (a member of
 * `Trellan.read_priority`), "metadata" and "datasets", in that order.
 *
 * @param on_skip when given, a metadata value or data set that cannot be
 *        converted is left out and reported to it (as "metadata '<key>'" or
 *        "data set '<name>'"); otherwise the error is raised.
 * @throws the errors of `metadata_to_dict` and `datasets_to_dict`.
 */
pybind11::dict read_to_dict(const apps::Read& read, const SkippedItemHandler& on_skip = {});

/**
 * The dictionary of a read the library handed back: `read_to_dict`, and for a
 * read with alignment results or base-modification probabilities its SAM
 * records, joined by "\n", under "alignment_sam_record" in its metadata.
 *
 * Never loses the read to a conversion error: an item that cannot be
 * converted is left out and described in @p problems, one text per item
 * naming the read. A failure of memory or of the interpreter is raised.
 */
pybind11::dict completed_read_to_dict(const apps::Read& read, std::vector<std::string>& problems);

}  // namespace pelmora
