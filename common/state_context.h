#pragma once

/**
 * @file state_context.h
 * @brief The process-wide registry of state providers and the report request.
 *
 * Providers register under a name; a later registration under the same name
 * replaces the entry. request_state() asks every registered provider, in
 * byte-wise name order, for its state inside a section named after it, on the
 * calling thread and without the registry's lock, and returns what the given
 * formatter makes of the records:
 * @code
 *   context::register_provider(this, "Trellan");
 *   std::string json = context::request_state(JsonFormatter());
 *   context::unregister_provider(this, "Trellan");   // before `this` is destroyed
 * @endcode
 * The registry does not own providers. An owner must withdraw its provider with
 * unregister_provider() before destroying it; that call waits until no report
 * is asking it, and no report asks it afterwards.
 */

#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "common/state_logger.h"
#include "common/trace.h"

namespace common::diagnostics::state::context {

/** Turns the records of a report into text. */
using StateFormatter = std::function<std::string(const std::vector<StateRecord>&)>;

/** Registers @p provider under @p name, replacing the provider registered
 *  under that name, if any. */
void register_provider(StateProvider* provider, const std::string& name);

/**
 * Withdraws @p provider: removes the entry @p name if it still names
 * @p provider (an entry that a later registration took over stays), keeps
 * reports in progress from asking @p provider, and returns once no report is
 * asking it any more. Must not be called from a provider's report_state().
 */
void unregister_provider(StateProvider* provider, const std::string& name);

/** The records of every registered provider, rendered by @p formatter.
 *  Whatever the formatter throws reaches the caller. */
std::string request_state(const StateFormatter& formatter);

class StateLogging : private common::diagnostics::tracing::TraceDomain<StateLogging> {
public:
    /** The one registry of the process, made on first use. */
    static StateLogging& context();

    StateLogging(const StateLogging&) = delete;
    StateLogging& operator=(const StateLogging&) = delete;

    void register_provider(StateProvider* provider, const std::string& name);
    void unregister_provider(StateProvider* provider, const std::string& name);

    /** Asks every provider registered at the start of the call, in name order.
     *  A provider that throws ends its own section with an
     *  "exception reporting state" or "error reporting state" value. */
    std::vector<StateRecord> get_state();

private:
    class ReportInProgress;

    StateLogging() = default;

    std::mutex m_mutex;
    std::map<std::string, StateProvider*> m_providers;
    // Reports gathering right now, so that a withdrawal can reach their copies
    // of the map and wait for the provider they are asking.
    std::set<ReportInProgress*> m_reports_in_progress;
    std::condition_variable m_provider_released;
};

}  // namespace common::diagnostics::state::context
