#include "common/trace_writer.h"

#include <atomic>
#include <cstdlib>
#include <iomanip>
#include <iostream>
#include <sstream>
#include <thread>

#include "common/active_object.h"
#include "common/logger.h"
#include "common/never_destroyed.h"
#include "common/trace_files.h"

namespace common::diagnostics::tracing {

namespace {

using Writer = std::function<void(const std::string&)>;

void discard_line(const std::string&) {}

std::string folder_from_environment() {
    const char* folder = std::getenv(ZORVAN_TRACE_FOLDER);
    return folder != nullptr ? folder : std::string();
}

// The process-wide writer. Everything but posting runs on its "tracing" thread,
// so the files and writers need no lock.
class ActiveTraceContext {
public:
    // Never destroyed, so that threads still tracing at process exit post to a
    // whole writer: from its drain at exit on, their lines are queued and dropped.
    static ActiveTraceContext& instance() {
        static NeverDestroyed<ActiveTraceContext> writer;
        return writer.get();
    }

    ActiveTraceContext(const ActiveTraceContext&) = delete;
    ActiveTraceContext& operator=(const ActiveTraceContext&) = delete;

    void post_message(TraceMode mode, const std::string& line) {
        run_on_tracing_thread([this, mode, line] { write(mode, line); });
    }

    void set_custom_writer(Writer writer) {
        run_on_tracing_thread([this, writer = std::move(writer)] { m_custom_writer = writer ? writer : discard_line; });
    }

    void set_file_tracing_info(std::string folder, std::string unique_id) {
        run_on_tracing_thread([this, folder = std::move(folder), unique_id = std::move(unique_id)] {
            m_trace_files.set_folder_if_unset(folder);
            m_trace_files.set_unique_id(unique_id);
        });
    }

    void flush() { m_active_object.flush(); }

private:
    friend class common::NeverDestroyed<ActiveTraceContext>;

    ActiveTraceContext() : m_trace_files(folder_from_environment()) {
        // Made before the drain is registered, the loggers its thread uses
        // outlive the drain at exit.
        common::logging::verbose::get();
        common::logging::error::get();
        std::atexit(drain_at_exit);
    }

    // Lines still queued at exit are written before the process ends.
    static void drain_at_exit() { instance().m_active_object.join(); }

    // A writer that throws ends the tracing thread (its handler logs the error);
    // from then on nothing would run, so later tasks are not queued at all.
    void run_on_tracing_thread(std::function<void()> task) {
        if (m_tracing_thread_ended.load()) {
            return;
        }
        m_active_object.send([this, task = std::move(task)] {
            try {
                task();
            } catch (...) {
                m_tracing_thread_ended.store(true);
                throw;
            }
        });
    }

    void write(TraceMode mode, const std::string& line) {
        switch (mode) {
            case TraceMode::verbose_log:
                m_boost_writer(line);
                break;
            case TraceMode::trace_file:
                m_trace_file_writer(line);
                break;
            case TraceMode::stdout:
                m_stdout_writer(line);
                break;
            case TraceMode::stderr:
                m_stderr_writer(line);
                break;
            case TraceMode::win_dbg_out:
                m_win_dbg_out_writer(line);
                break;
            case TraceMode::custom:
                m_custom_writer(line);
                break;
            default:
                break;
        }
    }

    details::TraceFiles m_trace_files;
    std::atomic<bool> m_tracing_thread_ended{false};
    Writer m_custom_writer = discard_line;
    Writer m_stdout_writer = [](const std::string& line) { std::cout << line << std::endl; };
    Writer m_stderr_writer = [](const std::string& line) { std::cerr << line << std::endl; };
    Writer m_boost_writer = [](const std::string& line) {
        COMMON_LOG_WITH_FUNCTION(common::logging::verbose, "{anonymous}::ActiveTraceContext::<lambda(const string&)>")
                << line;
    };
    Writer m_trace_file_writer = [this](const std::string& line) { m_trace_files.write_line(line); };
    Writer m_win_dbg_out_writer = discard_line;
    // Last, so that it is made after the writers it runs and stopped before them.
    common::ActiveObject m_active_object{"tracing"};
};

}  // namespace

void flush() {
    ActiveTraceContext::instance().flush();
}

namespace details {

std::string create_timestamp(std::chrono::nanoseconds since) {
    const auto count = since.count();
    std::ostringstream stamp;
    stamp << count / 1000000 << "." << std::setw(3) << std::setfill('0') << (count / 1000 - (count / 1000000) * 1000)
          << "ms ";
    return stamp.str();
}

std::string current_thread_id() {
    std::ostringstream id;
    id << "thread:" << std::this_thread::get_id();
    return id.str();
}

std::string format_trace_line(std::chrono::nanoseconds stamp, const std::string& thread, const std::string& tag,
                              const std::string& text) {
    return create_timestamp(stamp) + " " + thread + " " + text + " " + tag;
}

std::string format_trace_line(std::chrono::nanoseconds stamp, const std::string& thread, const std::string& tag,
                              const std::string& text, const std::string& extra) {
    return format_trace_line(stamp, thread, tag, text) + " " + extra;
}

std::string decorate_output(const std::string& tag, const std::string& text) {
    return format_trace_line(std::chrono::system_clock::now().time_since_epoch(), current_thread_id(), tag, text);
}

std::string decorate_output(const std::string& tag, const std::string& text, const std::string& extra) {
    return format_trace_line(std::chrono::system_clock::now().time_since_epoch(), current_thread_id(), tag, text,
                             extra);
}

void post_message(TraceMode mode, const std::string& line) {
    ActiveTraceContext::instance().post_message(mode, line);
}

void set_custom_writer(std::function<void(const std::string&)> writer) {
    ActiveTraceContext::instance().set_custom_writer(std::move(writer));
}

void set_file_tracing_info(std::string folder, std::string unique_id) {
    ActiveTraceContext::instance().set_file_tracing_info(std::move(folder), std::move(unique_id));
}

}  // namespace details

}  // namespace common::diagnostics::tracing
