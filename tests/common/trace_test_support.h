#pragma once

// Helpers for tracing and state-report tests: a collector for the lines of a
// custom trace writer, a temporary folder, a capture of log records, and file
// reading.

#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include <boost/filesystem.hpp>
#include <boost/log/core/core.hpp>
#include <boost/log/expressions.hpp>
#include <boost/log/sinks/sync_frontend.hpp>
#include <boost/log/sinks/text_ostream_backend.hpp>
#include <boost/make_shared.hpp>

#include "common/trace_writer.h"
#include "log_test_support.h"

namespace trace_test {

// Collects the lines a custom trace writer receives on the tracing thread. The
// writer shares the storage, so it stays valid after the collector is gone.
class LineCollector {
public:
    std::function<void(const std::string&)> writer() const {
        return [storage = m_storage](const std::string& line) {
            std::lock_guard<std::mutex> lock(storage->mutex);
            storage->lines.push_back(line);
        };
    }

    // The lines written so far, after every line queued before the call.
    std::vector<std::string> lines() const {
        common::diagnostics::tracing::flush();
        std::lock_guard<std::mutex> lock(m_storage->mutex);
        return m_storage->lines;
    }

private:
    struct Storage {
        std::mutex mutex;
        std::vector<std::string> lines;
    };
    std::shared_ptr<Storage> m_storage = std::make_shared<Storage>();
};

// A new, empty folder, removed with its contents at the end of the scope.
class TemporaryFolder {
public:
    TemporaryFolder()
            : m_path(boost::filesystem::temp_directory_path() /
                     boost::filesystem::unique_path("trace-test-%%%%-%%%%")) {
        boost::filesystem::create_directories(m_path);
    }
    ~TemporaryFolder() {
        boost::system::error_code ignored;
        boost::filesystem::remove_all(m_path, ignored);
    }
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;

    const boost::filesystem::path& path() const { return m_path; }
    std::string string() const { return m_path.string(); }

private:
    boost::filesystem::path m_path;
};

using log_test::file_names;

// The lines of the file at @p path, without their line ends.
inline std::vector<std::string> read_lines(const boost::filesystem::path& path) {
    std::ifstream file(path.string());
    std::vector<std::string> lines;
    for (std::string line; std::getline(file, line);) {
        lines.push_back(line);
    }
    return lines;
}

// While it lives, renders every log record as "<channel>|<Function>|<message>".
class LogCapture {
public:
    LogCapture() {
        namespace expr = boost::log::expressions;
        auto backend = boost::make_shared<boost::log::sinks::text_ostream_backend>();
        backend->add_stream(m_stream);
        m_sink = boost::make_shared<Sink>(backend);
        m_sink->set_formatter(expr::stream << expr::attr<std::string>("Channel") << "|"
                                           << expr::attr<std::string>("Function") << "|" << expr::smessage);
        boost::log::core::get()->add_sink(m_sink);
    }
    ~LogCapture() { boost::log::core::get()->remove_sink(m_sink); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::string text() const {
        const auto backend = m_sink->locked_backend();  // waits for a record being written
        return m_stream->str();
    }

private:
    using Sink = boost::log::sinks::synchronous_sink<boost::log::sinks::text_ostream_backend>;
    boost::shared_ptr<std::ostringstream> m_stream = boost::make_shared<std::ostringstream>();
    boost::shared_ptr<Sink> m_sink;
};

}  // namespace trace_test
