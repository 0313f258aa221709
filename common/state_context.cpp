/*
 * Keeps a name-ordered map of providers under one mutex. A report copies that map into a
 * ReportInProgress and asks each copied provider on the calling thread with the lock released.
 * Each report enters m_reports_in_progress, so unregister_provider() can null the withdrawn
 * provider in every copy and then wait on m_provider_released. begin_asking() and end_asking()
 * bracket each call, so a withdrawal blocks only while its provider is inside report_state().
 */
#include "common/state_context.h"

#include <algorithm>
#include <exception>

#include <gsl/util>

#include "common/concrete_state_logger.h"

namespace common::diagnostics::state::context {

// One report's copy of the registry. Its entries and the provider it is asking
// are read and changed only under the registry's mutex.
class StateLogging::ReportInProgress {
public:
    explicit ReportInProgress(StateLogging& registry) : m_registry(registry) {
        std::lock_guard<std::mutex> lock(m_registry.m_mutex);
        // Copies the pairs in map order, so the report asks in byte-wise name order and ignores
        // registrations made after this point.
        m_entries.assign(m_registry.m_providers.begin(), m_registry.m_providers.end());
        // Done under the same lock as the copy, so a withdrawal either comes before the copy or
        // finds this report and clears its entry.
        m_registry.m_reports_in_progress.insert(this);
    }

    ~ReportInProgress() {
        std::lock_guard<std::mutex> lock(m_registry.m_mutex);
        // Removed under the mutex, so unregister_provider() never reaches a destroyed report.
        m_registry.m_reports_in_progress.erase(this);
    }

    ReportInProgress(const ReportInProgress&) = delete;
    ReportInProgress& operator=(const ReportInProgress&) = delete;

    size_t size() const { return m_entries.size(); }

    const std::string& name(size_t index) const { return m_entries[index].first; }

    /** The provider of entry @p index, marked as being asked; null once withdrawn. */
    StateProvider* begin_asking(size_t index) {
        std::lock_guard<std::mutex> lock(m_registry.m_mutex);
        // Reading the entry and marking it under one lock means a withdrawal either nulls the
        // entry first, so this returns null and marks nothing, or sees the mark and waits for
        // end_asking().
        m_asking = m_entries[index].second;
        return m_asking;
    }

    void end_asking() {
        {
            std::lock_guard<std::mutex> lock(m_registry.m_mutex);
            m_asking = nullptr;
        }
        // Notifies after unlocking; waiters re-check every report's mark under the mutex, so a
        // wake-up meant for another provider only makes them wait again.
        m_registry.m_provider_released.notify_all();
    }

    // Under the registry's mutex.
    void forget(const StateProvider* provider) {
        // Every entry is checked, as one provider may be registered under several names.
        for (auto& entry : m_entries) {
            if (entry.second == provider) {
                entry.second = nullptr;
            }
        }
    }

    // Under the registry's mutex.
    bool is_asking(const StateProvider* provider) const { return m_asking == provider; }

private:
    StateLogging& m_registry;
    std::vector<std::pair<std::string, StateProvider*>> m_entries;
    StateProvider* m_asking = nullptr;
};

StateLogging& StateLogging::context() {
    static StateLogging registry;
    return registry;
}

void StateLogging::register_provider(StateProvider* provider, const std::string& name) {
    auto trace = create_trace("register_provider");
    trace.message(name);
    std::lock_guard<std::mutex> lock(m_mutex);
    // Overwrites any earlier pointer for the name; reports already in progress keep the old
    // provider in their copies.
    m_providers[name] = provider;
}

void StateLogging::unregister_provider(StateProvider* provider, const std::string& name) {
    auto trace = create_trace("unregister_provider");
    trace.message(name);
    std::unique_lock<std::mutex> lock(m_mutex);
    const auto entry = m_providers.find(name);
    // Erases only while the name still holds this provider, so withdrawing after a re-registration
    // leaves the newer provider in place.
    if (entry != m_providers.end() && entry->second == provider) {
        m_providers.erase(entry);
    }
    // Runs even when no map entry was erased, so copies taken before a re-registration lose the
    // provider too.
    for (auto* report : m_reports_in_progress) {
        report->forget(provider);
    }
    // The mutex is released while waiting; the predicate checks every report in progress, so this
    // returns only when none is between begin_asking() and end_asking() for this provider.
    m_provider_released.wait(lock, [&] {
        return std::none_of(m_reports_in_progress.begin(), m_reports_in_progress.end(),
                            [&](const ReportInProgress* report) { return report->is_asking(provider); });
    });
}

std::vector<StateRecord> StateLogging::get_state() {
    auto trace = create_trace("get_state");
    std::vector<StateRecord> records;
    detail::ConcreteStateLogger logger(records);
    ReportInProgress report(*this);

    for (size_t index = 0; index < report.size(); ++index) {
        const StateProvider* provider = report.begin_asking(index);
        // The guard clears the mark at the end of each iteration, on continue as well as after
        // report_state(), so a waiting withdrawal is woken for skipped entries too.
        const auto release = gsl::finally([&report] { report.end_asking(); });
        if (provider == nullptr) {
            continue;
        }
        const auto section = logger.create_child_section(report.name(index));
        // Catching here keeps one failing provider from ending the report; the error value is
        // written inside that provider's still-open section.
        try {
            provider->report_state(logger);
        } catch (const std::exception& e) {
            logger.log("exception reporting state", std::string(e.what()));
        } catch (...) {
            logger.log("error reporting state", std::string("unknown"));
        }
    }
    return records;
}

void register_provider(StateProvider* provider, const std::string& name) {
    StateLogging::context().register_provider(provider, name);
}

void unregister_provider(StateProvider* provider, const std::string& name) {
    StateLogging::context().unregister_provider(provider, name);
}

std::string request_state(const StateFormatter& formatter) {
    // get_state() has left the in-progress set and released the mutex before the formatter runs.
    return formatter(StateLogging::context().get_state());
}

}  // namespace common::diagnostics::state::context
