/*
 * Writes trace lines to a series of size-limited files. The first write_line() that finds no open
 * file fixes the base name from the program name, the unique-id suffix and the current UTC time,
 * and each later file reuses it. Every open or attempted open takes the next index. A file is left
 * for the next one once its write position reaches MAX_TRACE_FILE_SIZE.
 */
#include "common/trace_files.h"

#include <chrono>
#include <iomanip>
#include <sstream>

#include <boost/filesystem/path.hpp>

#include "common/find_exe_path.h"
#include "common/io_utils.h"

namespace common::diagnostics::tracing::details {

namespace {

const char TRACE_FILE_EXTENSION[] = ".trace";

// A process whose executable path cannot be read still traces, under this name.
const char UNKNOWN_PROGRAM[] = "unknown";

std::string program_name() {
    try {
        return common::executable_path().stem().string();
    } catch (const std::exception&) {
        return UNKNOWN_PROGRAM;
    }
}

std::tm utc_now() {
    const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    return common::gmtimeThreadsafe(&now);
}

}  // namespace

std::string trace_file_base_name(const std::string& program, const std::string& file_id_suffix,
                                 const std::tm& utc_start) {
    std::ostringstream name;
    // Program "tool" with suffix "_c1" gives "tool_c1_", then the date as %F, "_T", the time with
    // hyphens instead of colons, and a closing "_" before the index.
    name << program << file_id_suffix << "_" << std::put_time(&utc_start, "%F_T%H-%M-%S") << "_";
    return name.str();
}

TraceFiles::TraceFiles(std::string folder) : m_trace_folder(std::move(folder)) {}

void TraceFiles::set_folder_if_unset(std::string folder) {
    if (m_trace_folder.empty()) {
        m_trace_folder = std::move(folder);
    }
}

void TraceFiles::set_unique_id(const std::string& unique_id) {
    if (!unique_id.empty()) {
        m_file_id_suffix = "_" + unique_id;
    }
}

void TraceFiles::write_line(const std::string& line) {
    if (m_trace_file.is_open()) {
        const auto position = m_trace_file.tellp();
        // tellp() returns -1 when the stream has failed, and that too moves on to a new file.
        if (position < 0 || static_cast<uint64_t>(position) >= MAX_TRACE_FILE_SIZE) {
            set_next_trace_ofstream();
        }
    } else {
        // While no file is open, each line recomputes the base name; with no folder nothing opens
        // and the line is dropped.
        initialise_file_tracing();
    }
    if (m_trace_file.is_open()) {
        m_trace_file << line << '\n' << std::flush;
    }
}

void TraceFiles::initialise_file_tracing() {
    m_file_base_name = trace_file_base_name(program_name(), m_file_id_suffix, utc_now());
    set_next_trace_ofstream();
}

void TraceFiles::set_next_trace_ofstream() {
    if (m_trace_file.is_open()) {
        m_trace_file.close();
    }
    if (!m_trace_folder.empty()) {
        open_next_file();
    }
}

void TraceFiles::open_next_file() {
    const std::string name = m_file_base_name + std::to_string(m_file_index) + TRACE_FILE_EXTENSION;
    ++m_file_index;
    // Error flags from the previous file are cleared first; std::ios::app extends an existing file
    // of the same name instead of truncating it.
    m_trace_file.clear();
    m_trace_file.open((boost::filesystem::path(m_trace_folder) / name).string(), std::ios::app);
}

}  // namespace common::diagnostics::tracing::details
