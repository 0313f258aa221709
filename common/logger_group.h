#pragma once

/**
 * @file logger_group.h
 * @brief The process-wide set of up to four sinks (two log files, standard
 *        error, standard output) and the logging core's filter and switch.
 */

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <boost/optional.hpp>

#include "common/logger_options.h"
#include "common/singleton.h"

namespace common::logging {

/** A deleter that does nothing: the stream sinks refer to std::cerr and
 *  std::cout without owning them. */
struct null_deleter {
    void operator()(const void*) const noexcept {}
};

/**
 * Turns a LoggerOptions into registered sinks and edits them in place.
 *
 * The group has no lock: its operations must not run concurrently with each
 * other, while any thread may go on logging meanwhile.
 */
class LoggerGroup {
public:
    /** A log file is continued in a new file once it reaches this size. */
    static constexpr uint64_t FILE_ROTATION_SIZE = 5242880;

    /** Four empty slots and default options; the logging core is not touched. */
    LoggerGroup();
    /** Leaves the sinks registered: records issued during shutdown still reach them. */
    ~LoggerGroup();

    LoggerGroup(const LoggerGroup&) = delete;
    LoggerGroup& operator=(const LoggerGroup&) = delete;

    /**
     * Replaces every sink with those @p options enable, sets the core's filter,
     * adds the global attributes "LineID", "TimeStamp", "ProcessID" and
     * "ThreadID" (an existing one is kept, so LineID goes on counting), creates
     * a missing log folder and switches the core on exactly when a sink is active.
     * @throws boost::filesystem::filesystem_error when the log folder cannot be created.
     */
    void SetLoggerOptions(LoggerOptions&& options);
    LoggerOptions GetLoggerOptions() const;
    /** True when some slot holds a sink whose options are enabled. */
    bool isLoggingActive() const;
    /** Removes all four sinks and makes the core reject every record until the
     *  next SetLoggerOptions or edit. The stored options are kept. */
    void RemoveSinks();

    // Edits of the current options: sinks of newly enabled slots are created,
    // existing ones re-filtered (their files and formats are kept), and sinks of
    // slots the edit disabled are removed.
    void AddSeverity(attributes::SeverityLevel severity, const std::vector<Loggers>& slots);
    void RemoveSeverity(attributes::SeverityLevel severity, const boost::optional<std::vector<Loggers>>& slots);
    void AddCustomTrace(const std::string& trace_name, const std::vector<Loggers>& slots);
    void RemoveCustomTrace(const std::string& trace_name, const boost::optional<std::vector<Loggers>>& slots);

private:
    struct FileSinkWrapper;
    struct StreamSinkWrapper;

    std::unique_ptr<FileSinkWrapper> createFileSink(const boost::filesystem::path& folder, const std::string& name,
                                                    SinkOptions&& sink_options);
    std::unique_ptr<StreamSinkWrapper> createStreamSink(SinkOptions&& sink_options, std::ostream* stream);
    void updateFileSink(Loggers slot, const boost::filesystem::path& folder, const std::string& name,
                        SinkOptions&& sink_options);
    void updateStreamSink(Loggers slot, SinkOptions&& sink_options);
    void updateSeverityFilters(LoggerOptions&& options);
    template <typename Wrapper>
    void removeSink(std::unique_ptr<Wrapper>& slot);
    void removeAllSinks();

    std::unique_ptr<FileSinkWrapper> m_main_file;
    std::unique_ptr<StreamSinkWrapper> m_standard_error;
    std::unique_ptr<StreamSinkWrapper> m_standard_output;
    std::unique_ptr<FileSinkWrapper> m_verbose_file;
    LoggerOptions m_options;
};

}  // namespace common::logging

namespace common {
template <>
logging::LoggerGroup& Singleton<logging::LoggerGroup>::instance();
}  // namespace common
