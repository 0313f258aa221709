#pragma once

/**
 * @file trace_writer.h
 * @brief The process-wide trace writer: the trace line and its outputs.
 *
 * Trace lines are formatted on the tracing thread's caller and queued on the
 * "tracing" active object, whose one worker writes them in queue order to the
 * output of their mode: a verbose log record, the current trace file, standard
 * output, standard error or the custom writer. The writer is made on first use.
 *
 * A trace line reads, with nothing else between its pieces:
 * @code
 *   <ms>.<µs, 3 digits>ms  thread:<id> <domain>::<name> <tag>[ <extra>]
 * @endcode
 * where the tag is "[ENTER] ", "[LEAVE] " or "[TRACE] ". Every output adds its
 * own end of line.
 */

#include <chrono>
#include <functional>
#include <string>

#include "common/trace_configuration.h"

namespace common::diagnostics::tracing {

/** Name of the environment variable that names the trace-file folder; it takes
 *  precedence over the builder's folder. Read once, when the writer is made. */
inline constexpr char ZORVAN_TRACE_FOLDER[] = "QEL_BASECALL_TRACE_FOLDER";

/** Returns once every trace line queued before the call has been written.
 *  Must not be called on the tracing thread (from a custom writer). */
void flush();

namespace details {

inline constexpr char ENTER_TAG[] = "[ENTER] ";
inline constexpr char LEAVE_TAG[] = "[LEAVE] ";
inline constexpr char TRACE_TAG[] = "[TRACE] ";

/** A duration as whole milliseconds, ".", three digits of microseconds, "ms ". */
std::string create_timestamp(std::chrono::nanoseconds since);

/** "thread:" and the calling thread's id. */
std::string current_thread_id();

/** The trace line of @p text with @p tag, stamped @p stamp on thread @p thread. */
std::string format_trace_line(std::chrono::nanoseconds stamp, const std::string& thread, const std::string& tag,
                              const std::string& text);
/** The same with an extra part after the tag. */
std::string format_trace_line(std::chrono::nanoseconds stamp, const std::string& thread, const std::string& tag,
                              const std::string& text, const std::string& extra);

/** The trace line stamped with the system clock now, on the calling thread. */
std::string decorate_output(const std::string& tag, const std::string& text);
std::string decorate_output(const std::string& tag, const std::string& text, const std::string& extra);

/** Queues @p line for the output of @p mode and returns at once. Once the
 *  tracing thread has ended (a writer threw), lines are dropped. */
void post_message(TraceMode mode, const std::string& line);

/** Queues the replacement of the custom writer; an empty writer stands for
 *  one that does nothing. */
void set_custom_writer(std::function<void(const std::string&)> writer);

/** Queues the trace-file set-up: @p folder unless a folder is already known,
 *  and the unique id of the file names unless @p unique_id is empty. */
void set_file_tracing_info(std::string folder, std::string unique_id);

}  // namespace details

}  // namespace common::diagnostics::tracing
