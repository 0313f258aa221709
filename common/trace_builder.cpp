/*
 * Collects the tracing settings of the process and applies them once. Setters store their value
 * under m_mutex and may run on any thread. initialise() wins its single run through an atomic flag
 * and copies the settings out under the lock. It then installs the custom writer and the
 * trace-file folder and id, sets the default mode, and only then reads the trace-domain file,
 * which adds rules only when none exist yet. Settings stored after the first initialise() are kept
 * but never applied.
 */
#include "common/trace_builder.h"

#include <atomic>
#include <fstream>
#include <mutex>

#include <boost/filesystem/path.hpp>

#include "common/logger.h"
#include "common/trace_configuration.h"
#include "common/trace_writer.h"

namespace common::diagnostics::tracing {

namespace {

class ContextBuilder final : public AbstractContextBuilder {
public:
    AbstractContextBuilder& with_custom_trace_writer(std::function<void(const std::string&)> writer) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_custom_trace_writer = std::move(writer);
        return *this;
    }

    AbstractContextBuilder& with_trace_domains_file(std::string path) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_trace_domains_file = std::move(path);
        return *this;
    }

    AbstractContextBuilder& using_trace_output_folder(std::string folder) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_trace_output_folder = std::move(folder);
        return *this;
    }

    // Only non-negative ids count: 7 becomes "7", while -1 leaves any earlier id in place.
    AbstractContextBuilder& with_trace_file_unique_id(int id) override {
        if (id >= 0) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_trace_file_unique_id = std::to_string(id);
        }
        return *this;
    }

    // Wrapping the id in "A" and "a.txt" keeps boost's rules about a name's first and last
    // character off the id itself, so an id starting with "-" or ending with "." still passes, as
    // does an empty one, while a space or "/" rejects it and keeps the earlier id.
    AbstractContextBuilder& with_trace_file_unique_id(std::string id) override {
        // The id goes into file names: accept only a portable name part.
        if (boost::filesystem::portable_name("A" + id + "a.txt")) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_trace_file_unique_id = std::move(id);
        }
        return *this;
    }

    void initialise() override {
        // exchange() returns the earlier value, so only the first caller goes on, even when
        // callers race; a later caller may return before the first has finished applying.
        if (m_initialised.exchange(true)) {
            return;
        }
        std::unique_lock<std::mutex> lock(m_mutex);
        auto custom_trace_writer = m_custom_trace_writer;
        auto trace_output_folder = m_trace_output_folder;
        auto trace_file_unique_id = m_trace_file_unique_id;
        auto trace_domains_file = m_trace_domains_file;
        // The lock is released before the writer and configuration calls, so concurrent setters
        // are never held up by them.
        lock.unlock();

        details::set_custom_writer(std::move(custom_trace_writer));
        details::set_file_tracing_info(std::move(trace_output_folder), std::move(trace_file_unique_id));

        auto& configuration = details::TraceConfiguration::instance();
        configuration.set_default_trace_mode(m_default_trace_mode);
        if (trace_domains_file.empty()) {
            return;
        }
        std::ifstream file(trace_domains_file);
        if (!file.is_open()) {
            COMMON_LOG_WITH_FUNCTION(common::logging::info, "virtual void ContextBuilder::initialise()")
                    << "Could not read trace configuration file: " << trace_domains_file;
            return;
        }
        // Adds nothing when a rule already exists, for instance one read from the environment's
        // file.
        configuration.configure_trace_domains_if_empty(file);
    }

private:
    const TraceMode m_default_trace_mode = TraceMode::verbose_log;
    // Guards the settings against concurrent setters; initialise() copies them out.
    std::mutex m_mutex;
    std::function<void(const std::string&)> m_custom_trace_writer = [](const std::string&) {};
    std::string m_trace_domains_file;
    std::string m_trace_output_folder;
    std::string m_trace_file_unique_id;
    std::atomic<bool> m_initialised{false};
};

}  // namespace

AbstractContextBuilder& context() {
    static ContextBuilder builder;
    return builder;
}

namespace testability {

void set_custom_trace_writer(std::function<void(const std::string&)> writer) {
    details::set_custom_writer(std::move(writer));
    details::TraceConfiguration::instance().set_default_trace_mode(TraceMode::custom);
}

}  // namespace testability

}  // namespace common::diagnostics::tracing
