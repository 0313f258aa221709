/*
 * Owns the process-wide Boost.Log configuration: up to four sinks, two rotating files and the two
 * standard streams, built from a LoggerOptions. SetLoggerOptions removes every sink, registers the
 * global attributes and the core filter, creates a sink for each enabled slot, creates the log
 * folder and enables the core only if some sink is active. The Add and Remove methods copy
 * m_options, edit the copy through LoggerOptionsUtils and pass it to updateSeverityFilters. That
 * method stores the copy, resets the core filter and then retunes, removes or creates each sink in
 * place.
 */
#include "common/logger_group.h"

#include <iostream>

#include <boost/algorithm/string/replace.hpp>
#include <boost/filesystem/operations.hpp>
#include <boost/log/attributes/clock.hpp>
#include <boost/log/attributes/counter.hpp>
#include <boost/log/attributes/current_process_id.hpp>
#include <boost/log/attributes/current_thread_id.hpp>
#include <boost/log/sinks/sync_frontend.hpp>
#include <boost/log/sinks/text_file_backend.hpp>
#include <boost/log/sinks/text_ostream_backend.hpp>
#include <boost/smart_ptr/make_shared_object.hpp>

#include "common/format_options.h"
#include "common/logger.h"
#include "common/logger_utils.h"
#include "common/sink_filters.h"

namespace common {
template <>
logging::LoggerGroup& Singleton<logging::LoggerGroup>::instance() {
    // A function-local static, built thread-safely on the first call and destroyed at process
    // exit.
    static logging::LoggerGroup group;
    return group;
}
}  // namespace common

namespace common::logging {

namespace sinks = boost::log::sinks;
namespace keywords = boost::log::keywords;

struct LoggerGroup::FileSinkWrapper {
    boost::shared_ptr<sinks::synchronous_sink<sinks::text_file_backend>> sink;
};

struct LoggerGroup::StreamSinkWrapper {
    boost::shared_ptr<sinks::synchronous_sink<sinks::text_ostream_backend>> sink;
};

namespace {

constexpr const char* WRONG_SLOT_MESSAGE = "Failed to update file sink - received wrong logger type";
constexpr const char* FILE_NAME_SUFFIX = "_log-%Y-%m-%d_%H-%M-%S.log";
// Every record ends its line with a newline of its own, also one whose message
// already ends in one (the record of a contract violation does).
constexpr auto LINE_END_MODE = sinks::auto_newline_mode::always_insert;

// The two-argument overload is chosen only when custom traces are listed.
boost::log::filter sink_filter(SinkOptions&& sink_options) {
    if (sink_options.custom_traces.empty()) {
        return DefineSeverityFilter(std::move(sink_options.severities));
    }
    return DefineSeverityFilter(std::move(sink_options.severities), std::move(sink_options.custom_traces));
}

// The logging library expands only the file name as a pattern, the folder is
// taken literally; so "%" is escaped in the name alone.
boost::filesystem::path file_name_pattern(const boost::filesystem::path& folder, const std::string& name) {
    // Example: folder "logs" and name "run%1" give "logs/run%%1_log-%Y-%m-%d_%H-%M-%S.log", so the
    // file name shows a literal "%" followed by the time stamp.
    return folder / (boost::algorithm::replace_all_copy(name, "%", "%%") + FILE_NAME_SUFFIX);
}

template <typename Sink>
void register_sink(const boost::shared_ptr<Sink>& sink, SinkOptions&& sink_options) {
    // Formatter and filter are in place before the core can hand the sink a record.
    sink->set_formatter(CreateLogFormatters(sink_options.formatter_settings));
    sink->set_filter(sink_filter(std::move(sink_options)));
    boost::log::core::get()->add_sink(sink);
}

}  // namespace

LoggerGroup::LoggerGroup() = default;
LoggerGroup::~LoggerGroup() = default;

void LoggerGroup::SetLoggerOptions(LoggerOptions&& options) {
    // Removing the old sinks first keeps them from receiving records alongside the new ones.
    removeAllSinks();
    // This is a copy, not a move: the slot options are moved out of options below, while m_options
    // keeps the full set that isLoggingActive reads at the end.
    m_options = options;

    auto core = boost::log::core::get();
    // LineID counts records starting at 1, in steps of 1.
    core->add_global_attribute("LineID", boost::log::attributes::counter<unsigned int>(1, 1));
    core->add_global_attribute("TimeStamp", boost::log::attributes::local_clock());
    core->add_global_attribute("ProcessID", boost::log::attributes::current_process_id());
    core->add_global_attribute("ThreadID", boost::log::attributes::current_thread_id());
    core->set_filter(DefineGlobalFilter(options));

    m_main_file =
            createFileSink(options.log_folder, options.log_file_name, std::move(options.sink(Loggers::main_file)));
    m_standard_error = createStreamSink(std::move(options.sink(Loggers::standard_error)), &std::cerr);
    m_standard_output = createStreamSink(std::move(options.sink(Loggers::standard_output)), &std::cout);
    m_verbose_file = createFileSink(options.log_folder, options.verbose_log_file_name,
                                    std::move(options.sink(Loggers::verbose_file)));

    // An empty folder name creates nothing, and an existing folder is left as it is.
    if (!options.log_folder.empty() && !boost::filesystem::exists(options.log_folder)) {
        boost::filesystem::create_directories(options.log_folder);
    }
    // With no active sink the core is switched off, so log statements do not open records at all.
    core->set_logging_enabled(isLoggingActive());
}

LoggerOptions LoggerGroup::GetLoggerOptions() const {
    return m_options;
}

bool LoggerGroup::isLoggingActive() const {
    // A slot counts only if its sink exists and the stored options enable it.
    return (m_main_file && m_options.sink(Loggers::main_file).enabled) ||
           (m_verbose_file && m_options.sink(Loggers::verbose_file).enabled) ||
           (m_standard_output && m_options.sink(Loggers::standard_output).enabled) ||
           (m_standard_error && m_options.sink(Loggers::standard_error).enabled);
}

void LoggerGroup::RemoveSinks() {
    removeAllSinks();
    // The reject filter blocks every record at the core, and m_options is left unchanged. A later
    // Add or Remove call installs a new core filter and rebuilds the enabled sinks from those
    // options.
    boost::log::core::get()->set_filter(DefineRejectFilter());
}

void LoggerGroup::AddSeverity(attributes::SeverityLevel severity, const std::vector<Loggers>& slots) {
    // The edit is made on a copy; updateSeverityFilters then stores and applies it.
    auto options = m_options;
    LoggerOptionsUtils::AddSeverity(options, severity, slots);
    updateSeverityFilters(std::move(options));
}

void LoggerGroup::RemoveSeverity(attributes::SeverityLevel severity,
                                 const boost::optional<std::vector<Loggers>>& slots) {
    auto options = m_options;
    LoggerOptionsUtils::RemoveSeverity(options, severity, slots);
    updateSeverityFilters(std::move(options));
}

void LoggerGroup::AddCustomTrace(const std::string& trace_name, const std::vector<Loggers>& slots) {
    auto options = m_options;
    LoggerOptionsUtils::AddCustomTrace(options, trace_name, slots);
    updateSeverityFilters(std::move(options));
}

void LoggerGroup::RemoveCustomTrace(const std::string& trace_name, const boost::optional<std::vector<Loggers>>& slots) {
    auto options = m_options;
    LoggerOptionsUtils::RemoveCustomTrace(options, trace_name, slots);
    updateSeverityFilters(std::move(options));
}

std::unique_ptr<LoggerGroup::FileSinkWrapper> LoggerGroup::createFileSink(const boost::filesystem::path& folder,
                                                                          const std::string& name,
                                                                          SinkOptions&& sink_options) {
    // A disabled slot gets no sink; the caller stores the null pointer.
    if (!sink_options.enabled) {
        return nullptr;
    }
    // Appending keeps the earlier records when a new file gets the name of one
    // opened within the same second.
    auto backend = boost::make_shared<sinks::text_file_backend>(
            keywords::file_name = file_name_pattern(folder, name), keywords::rotation_size = FILE_ROTATION_SIZE,
            keywords::auto_flush = true, keywords::open_mode = std::ios_base::out | std::ios_base::app,
            keywords::auto_newline_mode = LINE_END_MODE);
    auto wrapper = std::make_unique<FileSinkWrapper>();
    // The synchronous frontend serialises the backend's writes across threads.
    wrapper->sink = boost::make_shared<sinks::synchronous_sink<sinks::text_file_backend>>(backend);
    register_sink(wrapper->sink, std::move(sink_options));
    return wrapper;
}

std::unique_ptr<LoggerGroup::StreamSinkWrapper> LoggerGroup::createStreamSink(SinkOptions&& sink_options,
                                                                              std::ostream* stream) {
    if (!sink_options.enabled) {
        return nullptr;
    }
    auto backend = boost::make_shared<sinks::text_ostream_backend>(keywords::auto_flush = true,
                                                                   keywords::auto_newline_mode = LINE_END_MODE);
    // null_deleter keeps the shared pointer from deleting the standard stream, which the group
    // does not own.
    backend->add_stream(boost::shared_ptr<std::ostream>(stream, null_deleter()));
    auto wrapper = std::make_unique<StreamSinkWrapper>();
    wrapper->sink = boost::make_shared<sinks::synchronous_sink<sinks::text_ostream_backend>>(backend);
    register_sink(wrapper->sink, std::move(sink_options));
    return wrapper;
}

void LoggerGroup::updateFileSink(Loggers slot, const boost::filesystem::path& folder, const std::string& name,
                                 SinkOptions&& sink_options) {
    // Only the two file slots are accepted; any other slot is reported through the error logger
    // and ignored.
    if (slot != Loggers::main_file && slot != Loggers::verbose_file) {
        COMMON_LOG(error) << WRONG_SLOT_MESSAGE;
        return;
    }
    auto& wrapper = slot == Loggers::main_file ? m_main_file : m_verbose_file;
    if (!sink_options.enabled) {
        // A disabled slot must not go on writing with its old filter.
        removeSink(wrapper);
    } else if (wrapper) {
        // An existing sink keeps its file and its formatter and only gets a new filter, so a
        // changed folder, name or formatter setting does not reach it.
        wrapper->sink->set_filter(sink_filter(std::move(sink_options)));
    } else {
        wrapper = createFileSink(folder, name, std::move(sink_options));
    }
}

void LoggerGroup::updateStreamSink(Loggers slot, SinkOptions&& sink_options) {
    if (slot != Loggers::standard_error && slot != Loggers::standard_output) {
        COMMON_LOG(error) << WRONG_SLOT_MESSAGE;
        return;
    }
    const bool is_error_stream = slot == Loggers::standard_error;
    auto& wrapper = is_error_stream ? m_standard_error : m_standard_output;
    if (!sink_options.enabled) {
        removeSink(wrapper);
    } else if (wrapper) {
        wrapper->sink->set_filter(sink_filter(std::move(sink_options)));
    } else {
        wrapper = createStreamSink(std::move(sink_options), is_error_stream ? &std::cerr : &std::cout);
    }
}

void LoggerGroup::updateSeverityFilters(LoggerOptions&& options) {
    // Copied for the same reason as in SetLoggerOptions: the slot options are moved into the sinks
    // below.
    m_options = options;
    auto core = boost::log::core::get();
    core->set_filter(DefineGlobalFilter(options));

    updateFileSink(Loggers::main_file, options.log_folder, options.log_file_name,
                   std::move(options.sink(Loggers::main_file)));
    updateFileSink(Loggers::verbose_file, options.log_folder, options.verbose_log_file_name,
                   std::move(options.sink(Loggers::verbose_file)));
    updateStreamSink(Loggers::standard_error, std::move(options.sink(Loggers::standard_error)));
    updateStreamSink(Loggers::standard_output, std::move(options.sink(Loggers::standard_output)));

    // Checked again after the slots change, so enabling the first sink or removing the last one
    // switches the core on or off.
    core->set_logging_enabled(isLoggingActive());
}

template <typename Wrapper>
void LoggerGroup::removeSink(std::unique_ptr<Wrapper>& slot) {
    if (slot) {
        // The sink is detached from the core before its wrapper is freed; an empty slot is left
        // untouched.
        boost::log::core::get()->remove_sink(slot->sink);
        slot.reset();
    }
}

void LoggerGroup::removeAllSinks() {
    removeSink(m_main_file);
    removeSink(m_standard_error);
    removeSink(m_standard_output);
    removeSink(m_verbose_file);
}

}  // namespace common::logging
