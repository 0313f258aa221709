#pragma once

/**
 * @file pass_read_result.h
 * @brief The engine's answer to passing reads, with its text form.
 */

#include <cstdint>
#include <ostream>
#include <string>

namespace trellan {

/** Whether the engine took a read, or a list of reads as a whole. Unless
 *  `success`, the caller keeps every read it passed, unchanged. */
enum class PassReadResult : int32_t {
    success = 0,              ///< taken
    not_accepting_reads = 1,  ///< input is closed, or the status is `error`
    queue_full = 2,           ///< no room in the input queue within the wait
    bad_read = 3,             ///< a read tag repeats or is already in the engine, or the messages cannot carry a read
};

/** The name of @p result, e.g. "queue_full".
 *  @throws std::runtime_error "unrecognised PassReadResult" */
std::string to_string(PassReadResult result);
/** Writes to_string(@p result); throws as it does. */
std::ostream& operator<<(std::ostream& out, PassReadResult result);

}  // namespace trellan
