#pragma once

/**
 * @file client_connection_state.h
 * @brief A client's connection status and error state, the allowed status
 *        transitions, and asynchronous change notifications.
 *
 * The handshake and the worker thread write the status; any thread reads it
 * or takes snapshots. One change handler may be registered; it is told about
 * every later change, in order, on the connection state's own notifier thread
 * "conn_state_ntfy":
 * @code
 *   state.register_change_handler([](ClientStatus previous, auto snapshot) {
 *       std::cout << previous << " -> " << snapshot->get_status() << "\n";
 *   });
 * @endcode
 * A handler that throws has its exception's text logged at error severity and
 * is never called again; the status stays readable. Recording a change never
 * fails for want of memory: the status and error state change all the same,
 * and only the notice of that change, if it cannot be made, is not delivered.
 */

#include <functional>
#include <memory>
#include <mutex>

#include "common/active_object.h"
#include "common/trace.h"
#include "trellan/client_status.h"

namespace trellan {

/** One immutable moment of a connection state. Held only through
 *  std::shared_ptr, whose deleter destroys the concrete object. */
class ClientConnectionStateSnapshot {
public:
    virtual ClientStatus get_status() const = 0;
    /** Valid as long as the snapshot lives. */
    virtual const ErrorState& get_error_state() const = 0;

protected:
    // Never destroyed through this interface.
    ~ClientConnectionStateSnapshot() = default;
};

class ClientConnectionStateSnapshotImpl final : public ClientConnectionStateSnapshot {
public:
    ClientConnectionStateSnapshotImpl(ClientStatus status, ErrorState error_state);
    ClientStatus get_status() const override;
    const ErrorState& get_error_state() const override;

private:
    const ClientStatus m_status;
    const ErrorState m_error_state;
};

/** Receives the status before a change and a snapshot of the state after it. */
using ConnectionStateChangeHandler = std::function<void(ClientStatus, std::shared_ptr<ClientConnectionStateSnapshot>)>;

/**
 * The status of one engine client, guarded by its own mutex.
 *
 * Allowed transitions:
 * - disconnected -> preparing_connection
 * - preparing_connection, loading_config, loading_alignment_index,
 *   loading_bed_file, connecting -> the next status in that order,
 *   preparing_connection, disconnected or error
 * - connected -> preparing_connection, disconnected, error
 * - error -> disconnected
 *
 * Any other transition, a second handler registration, and set_status() or
 * set_status_if() towards `error` are contract violations. Every change made
 * through set_status() or set_status_if() clears the error state, so the error
 * state is `no_error` in every status but `error`.
 *
 * All operations are thread-safe. Lock order: this object's mutex, then the
 * notifier's queue.
 */
class ClientConnectionState : private common::diagnostics::tracing::TraceDomain<ClientConnectionState> {
public:
    /** Status `disconnected`, error state `no_error`; starts the notifier thread. */
    ClientConnectionState();

    ClientConnectionState(const ClientConnectionState&) = delete;
    ClientConnectionState& operator=(const ClientConnectionState&) = delete;

    /** Registers the one change handler; changes made earlier are not delivered to it. */
    void register_change_handler(ConnectionStateChangeHandler handler);
    /** Returns once every change made before the call has been delivered and
     *  the handler has returned from it. Not on the notifier thread, which
     *  would wait for itself. */
    void wait_for_delivery();

    ClientStatus get_status() const;
    ErrorState get_error_state() const;
    /** The status and error state, taken together. */
    std::shared_ptr<ClientConnectionStateSnapshot> create_snapshot() const;

    /** Changes to @p next_status (not `error`) and clears the error state. */
    void set_status(ClientStatus next_status);
    /** As set_status(), but only when the status is @p expected; returns
     *  whether it changed anything. */
    bool set_status_if(ClientStatus expected, ClientStatus next_status);
    /** Stores @p error and changes to `error`; allocates nothing but the
     *  notice to the handler. */
    void set_error(ErrorState error);

private:
    void update_status(ClientStatus next_status);
    void notify_change(ClientStatus previous, std::shared_ptr<ClientConnectionStateSnapshot> snapshot);

    mutable std::mutex m_mutex;
    ClientStatus m_status = ClientStatus::disconnected;
    ErrorState m_error_state;
    ConnectionStateChangeHandler m_change_handler;
    // Last, so that it is destroyed first: it delivers the changes still
    // queued while the handler and the state exist.
    common::ActiveObject m_notifier;
};

}  // namespace trellan
