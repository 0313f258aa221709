#include "trellan/client_connection_state.h"

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <new>
#include <utility>

#include "common/contract.h"
#include "common/logger.h"

namespace trellan {

namespace {

/** A set of statuses, one bit each. */
class StatusSet {
public:
    constexpr StatusSet(std::initializer_list<ClientStatus> statuses) {
        for (const ClientStatus status : statuses) {
            m_bits |= 1u << status;
        }
    }
    /** 1 when @p status is in the set, else 0. */
    constexpr size_t count(ClientStatus status) const {
        return status >= 0 && status < 32 ? (m_bits >> status) & 1u : 0;
    }

private:
    uint32_t m_bits = 0;
};

// The statuses allowed to follow each status, indexed by it: a constant, as
// the worker may still change the status while the process exits.
// preparing_connection is the only status that may follow itself: a new
// attempt after a lost connection starts there again.
constexpr StatusSet state_machine[] = {
        /* disconnected */ {ClientStatus::preparing_connection},
        /* preparing_connection */
        {ClientStatus::loading_config, ClientStatus::preparing_connection, ClientStatus::disconnected,
         ClientStatus::error},
        /* loading_config */
        {ClientStatus::loading_alignment_index, ClientStatus::preparing_connection, ClientStatus::disconnected,
         ClientStatus::error},
        /* loading_alignment_index */
        {ClientStatus::loading_bed_file, ClientStatus::preparing_connection, ClientStatus::disconnected,
         ClientStatus::error},
        /* loading_bed_file */
        {ClientStatus::connecting, ClientStatus::preparing_connection, ClientStatus::disconnected, ClientStatus::error},
        /* connecting */
        {ClientStatus::connected, ClientStatus::preparing_connection, ClientStatus::disconnected, ClientStatus::error},
        /* connected */ {ClientStatus::preparing_connection, ClientStatus::disconnected, ClientStatus::error},
        /* error */ {ClientStatus::disconnected},
};
static_assert(std::size(state_machine) == ClientStatus::error + 1, "one entry per status");

}  // namespace

ClientConnectionStateSnapshotImpl::ClientConnectionStateSnapshotImpl(ClientStatus status, ErrorState error_state)
        : m_status(status), m_error_state(std::move(error_state)) {}

ClientStatus ClientConnectionStateSnapshotImpl::get_status() const {
    return m_status;
}

const ErrorState& ClientConnectionStateSnapshotImpl::get_error_state() const {
    return m_error_state;
}

ClientConnectionState::ClientConnectionState()
        : m_notifier("conn_state_ntfy", [](const std::exception& e) {
              write_trace("operator()_exception_handler", e.what());
              COMMON_LOG(common::logging::error)
                      << "Exception thrown in external client state change handler: " << e.what();
          }) {
    auto trace = create_trace("ClientConnectionState");
    trace.message(to_string(m_status));
}

void ClientConnectionState::register_change_handler(ConnectionStateChangeHandler handler) {
    auto trace = create_trace("register_change_handler");
    std::lock_guard<std::mutex> lock(m_mutex);
    CONTRACT_CHECK(!m_change_handler, "A connection state change handler may only be registered once.");
    m_change_handler = std::move(handler);
}

void ClientConnectionState::wait_for_delivery() {
    auto trace = create_trace("wait_for_delivery");
    // Changes are delivered in order on one thread, so an empty task runs
    // after every change queued before it.
    m_notifier.send_blocking([] {});
}

ClientStatus ClientConnectionState::get_status() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_status;
}

ErrorState ClientConnectionState::get_error_state() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_error_state;
}

std::shared_ptr<ClientConnectionStateSnapshot> ClientConnectionState::create_snapshot() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return std::make_shared<ClientConnectionStateSnapshotImpl>(m_status, m_error_state);
}

void ClientConnectionState::set_status(ClientStatus next_status) {
    CONTRACT_CHECK(next_status != ClientStatus::error, "set_status cannot be used to set an error state");
    std::lock_guard<std::mutex> lock(m_mutex);
    m_error_state = ErrorState{};
    update_status(next_status);
}

bool ClientConnectionState::set_status_if(ClientStatus expected, ClientStatus next_status) {
    CONTRACT_CHECK(next_status != ClientStatus::error, "set_status_if cannot be used to set an error state");
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_status != expected) {
        return false;
    }
    m_error_state = ErrorState{};
    update_status(next_status);
    return true;
}

void ClientConnectionState::set_error(ErrorState error) {
    get_trace_context()->write_message("set_error", [&error] { return to_string(error); });
    std::lock_guard<std::mutex> lock(m_mutex);
    m_error_state = std::move(error);
    update_status(ClientStatus::error);
}

void ClientConnectionState::update_status(ClientStatus next_status) {
    CONTRACT_CHECK(state_machine[m_status].count(next_status) > 0, transition_description(m_status, next_status));
    get_trace_context()->write_message("update_status", [next_status] { return to_string(next_status); });
    const ClientStatus previous = m_status;
    m_status = next_status;
    if (!m_change_handler) {
        return;
    }
    // Posted under the mutex, so the notifier runs the changes in the order
    // they were made. The change itself is made already: a notice that
    // cannot be made for want of memory is left out.
    try {
        auto snapshot = std::make_shared<ClientConnectionStateSnapshotImpl>(m_status, m_error_state);
        m_notifier.send([this, previous, snapshot = std::move(snapshot)]() mutable {
            notify_change(previous, std::move(snapshot));
        });
    } catch (const std::bad_alloc&) {
    }
}

void ClientConnectionState::notify_change(ClientStatus previous,
                                          std::shared_ptr<ClientConnectionStateSnapshot> snapshot) {
    write_trace("state_change_notifier", to_string(previous) + " to " + to_string(snapshot->get_status()));
    // The handler slot is written once, under the mutex, before the first
    // task that reads it is posted, so it is read here without the mutex.
    m_change_handler(previous, std::move(snapshot));
}

}  // namespace trellan
