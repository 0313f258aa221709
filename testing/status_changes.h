#pragma once

// A recorder of connection-status changes as a change handler receives them,
// with the engine's handler as its adapter (the public one is in api_forms.h).

#include <mutex>
#include <string>
#include <vector>

#include "trellan/client_connection_state.h"

namespace testkit {

/// What each change carried, as text, and the name of the thread that ran it.
class StatusChanges {
public:
    /// Records one change: @p change as the handler's test states it, and the
    /// error-state text delivered with it.
    void record(std::string change, std::string error);

    std::vector<std::string> changes() const;
    /// The error-state text delivered with each change.
    std::vector<std::string> errors() const;
    std::vector<std::string> threads() const;

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_changes;
    std::vector<std::string> m_errors;
    std::vector<std::string> m_threads;
};

/// An engine change handler recording into @p changes each change as
/// "previous>next". (Defined apart from the recorder, so that a program of
/// the public API takes none of the engine's objects with it.)
trellan::ConnectionStateChangeHandler engine_handler(StatusChanges& changes);

}  // namespace testkit
