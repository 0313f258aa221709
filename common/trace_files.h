#pragma once

/**
 * @file trace_files.h
 * @brief The trace files of a process: their folder, names and size limit.
 *
 * A trace file is named
 * @code
 *   <folder>/<program>[_<unique id>]_<UTC start %F_T%H-%M-%S>_<index>.trace
 * @endcode
 * where the program is the executable's file name without its last extension
 * and the index counts every file opened or tried in the process. Files are
 * opened for appending; the folder is never created. Once a file's write
 * position has reached 7340032 bytes the next line goes to the next index.
 * Used only on the tracing thread.
 */

#include <cstdint>
#include <ctime>
#include <fstream>
#include <string>

namespace common::diagnostics::tracing::details {

/** Write position at which the next trace file is started (7 MiB). */
inline constexpr uint64_t MAX_TRACE_FILE_SIZE = 7340032;

/** The part of a trace-file name before its index. */
std::string trace_file_base_name(const std::string& program, const std::string& file_id_suffix,
                                 const std::tm& utc_start);

class TraceFiles {
public:
    /** @p folder: the folder named by the environment, or empty. */
    explicit TraceFiles(std::string folder);

    /** Takes @p folder only while no folder is known. */
    void set_folder_if_unset(std::string folder);

    /** The unique id of the names of files opened from now on; empty ignored. */
    void set_unique_id(const std::string& unique_id);

    /** Appends @p line and a newline to the current file and flushes it;
     *  drops the line when no file can be opened. */
    void write_line(const std::string& line);

private:
    void initialise_file_tracing();
    void set_next_trace_ofstream();
    void open_next_file();

    std::ofstream m_trace_file;
    std::string m_trace_folder;
    std::string m_file_id_suffix;
    std::string m_file_base_name;
    uint64_t m_file_index = 0;
};

}  // namespace common::diagnostics::tracing::details
