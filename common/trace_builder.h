#pragma once

/**
 * @file trace_builder.h
 * @brief The tracing set-up of the process, applied once.
 *
 * The builder collects the trace-file folder, a unique id for the trace-file
 * names, a trace-domain file and a custom writer; initialise() applies them
 * the first time it is called in the process and does nothing afterwards:
 * @code
 *   common::diagnostics::tracing::context()
 *       .using_trace_output_folder("/var/tmp/traces")
 *       .with_trace_file_unique_id("client1")
 *       .initialise();
 * @endcode
 * The folder named by QEL_BASECALL_TRACE_FOLDER takes precedence over the
 * builder's; the builder's trace-domain file is read only when no rule exists
 * (the file named by QEL_BASECALL_TRACE_CONFIG gave none). Any thread may use
 * the builder.
 */

#include <functional>
#include <string>

#include "common/copy_and_move_disabled.h"

namespace common::diagnostics::tracing {

class AbstractContextBuilder : private common::copy_and_move_disabled<AbstractContextBuilder> {
public:
    /** The writer of the lines of domains in mode "custom"; it runs on the
     *  tracing thread and must not throw. */
    virtual AbstractContextBuilder& with_custom_trace_writer(std::function<void(const std::string&)> writer) = 0;
    /** A trace-domain file, read at initialise() if no rule exists by then. */
    virtual AbstractContextBuilder& with_trace_domains_file(std::string path) = 0;
    /** The folder of the trace files; the folder is never created. */
    virtual AbstractContextBuilder& using_trace_output_folder(std::string folder) = 0;
    /** The unique id of the trace-file names as decimal text; negative ids are ignored. */
    virtual AbstractContextBuilder& with_trace_file_unique_id(int id) = 0;
    /** The unique id of the trace-file names; ignored unless made only of ASCII
     *  letters, digits, ".", "_" and "-". */
    virtual AbstractContextBuilder& with_trace_file_unique_id(std::string id) = 0;
    /** Applies the settings stored so far; only the first call in the process
     *  does anything. An unreadable trace-domain file is logged at info. */
    virtual void initialise() = 0;

protected:
    ~AbstractContextBuilder() = default;
};

/** The process-wide trace builder. */
AbstractContextBuilder& context();

namespace testability {

/** Sends the lines of domains in mode "custom" to @p writer (installed on the
 *  tracing thread) and makes "custom" the mode of rules that name none. */
void set_custom_trace_writer(std::function<void(const std::string&)> writer);

}  // namespace testability

}  // namespace common::diagnostics::tracing
