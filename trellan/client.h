#pragma once

/**
 * @file client.h
 * @brief The engine behind one public client: a worker thread that connects
 *        to the basecall server, exchanges reads and reconnects when the
 *        connection times out.
 *
 * Calling order: construct; optionally set_reconnect_timeout(), a change
 * handler on get_connection_state() and (tests only) the protocol objects;
 * connect() once; pass_read()/pass_reads() and get_completed_reads() from any
 * threads; set_no_more_data() or finish_by(); disconnect(); destroy.
 *
 * @code
 *   trellan::Client client(256000, 100, 10, false, nullptr);
 *   client.connect("5555", 2000, 180, info);           // blocks until connected or ended
 *   if (client.get_connection_state().get_status() == trellan::connected) {
 *       client.pass_read(read, 1000);                  // the read is moved in on success
 *       client.finish_by(0);                           // waits until every read is back
 *       client.get_completed_reads(reads, interfaces::ReadPriority::medium);
 *   }
 * @endcode
 *
 * The worker ("client_worker") runs the handshake and then the read
 * exchange. While the error is `timed_out` (no answer in time, or the server
 * no longer recognises the client) and the reconnection deadline has not
 * passed, it starts again at once; the deadline is the reconnection limit
 * from the worker's start or from the end of the last exchange. Any other
 * error, a stop, or the deadline ends it. On its way out it closes input,
 * hands back every read still queued or in flight without called results,
 * stores a non-zero error (status `error`) and logs "Connection error. " with
 * it, sends DISCONNECT when its last handshake succeeded and the error is not
 * `timed_out`, sets `disconnected` unless the status is `error`, and only then
 * releases connect().
 *
 * Every read that pass_read() or pass_reads() took comes back exactly once
 * through get_completed_reads(): called, or without called results when the
 * server lost it, resubmission gave up on it, or the engine ended before it
 * was called.
 *
 * Thread safety: every operation may be called from any thread, except that
 * connect() is called once and the setters marked "before connect" are not
 * called concurrently with anything. finish_by(), disconnect() and the
 * destructor may run at the same time as each other and as connect(): the
 * worker is joined exactly once, and every one of them returns only once it
 * has been joined. A stop that comes before connect() has started the worker
 * leaves the client disconnected for good: connect() then starts nothing.
 * No lock is held while a request is on the wire.
 *
 * Giving up (interrupt()): the caller of a waiting call may pass an
 * interruption check (interruption_check.h), which the call asks on the
 * caller's thread between waits of at most 100 ms, holding no lock. When it
 * says stop, connect(), finish_by() and disconnect() interrupt the client and
 * wait for the worker, which then ends within about one such wait: it makes
 * no further attempt, stops waiting for replies, sends nothing more (not even
 * DISCONNECT: the server may be gone), hands back every read not yet called
 * without called results, and ends `disconnected` without recording the
 * error the giving up caused; connect() and finish_by() end it
 * `disconnected` also when the worker failed for a reason of its own in the
 * instant before it was interrupted. pass_read() and pass_reads() only stop waiting
 * for room (`queue_full`, the reads still the caller's). Without a check
 * every call waits as it always has.
 */

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "common/state_logger.h"
#include "common/synchronisation.h"
#include "common/trace.h"
#include "interfaces/config_details.h"
#include "interfaces/read_holder.h"
#include "ipc_tools/connected_info.h"
#include "ipc_tools/connection_info.h"
#include "trellan/abstract_connection_protocol.h"
#include "trellan/abstract_read_processing_protocol.h"
#include "trellan/client_connection_state.h"
#include "trellan/interruption_check.h"
#include "trellan/pass_read_result.h"
#include "trellan/read_buffer.h"

namespace trellan {

/** The reconnection deadline: the system clock now plus @p limit. */
std::chrono::system_clock::time_point calculate_reconnect_timeout_time(std::chrono::seconds limit);

class Client : private common::diagnostics::tracing::TraceDomain<Client>,
               public common::diagnostics::state::StateProvider {
public:
    /**
     * @param block_size samples per raw block and per batch message (at least 1)
     * @param max_input_queue_size room in the input queue, in send units
     * @param max_read_failures new connections a read may be in flight at
     *        before the reads in flight are handed back uncalled
     * @param enable_moves whether called reads carry their move table
     * @param thread_start_hook called first on the worker thread; may be null
     * @throws zmq::error_t when the ZeroMQ context cannot be created
     */
    Client(uint64_t block_size, uint64_t max_input_queue_size, uint64_t max_read_failures, bool enable_moves,
           void (*thread_start_hook)());
    /** Stops and joins the worker (see disconnect()), then lets the change
     *  handler receive every pending notification. */
    ~Client() override;

    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;
    Client(Client&&) = delete;
    Client& operator=(Client&&) = delete;

    /** How long the worker keeps reconnecting after a time-out (300 s by
     *  default; 0 gives a single attempt). Before connect. */
    void set_reconnect_timeout(std::chrono::seconds limit);

    /** The status, snapshots and the change handler. */
    ClientConnectionState& get_connection_state();
    const ClientConnectionState& get_connection_state() const;

    /**
     * Starts the worker and blocks until its first handshake has succeeded or
     * it has ended; the status then tells which. Returns at once, leaving the
     * status `disconnected`, when finish_by() or disconnect() came first.
     * Contract: called once.
     * @param address server address (see ipc_tools::RequestBroker)
     * @param query_timeout_ms reply time-out of one poll
     * @param load_timeout_s how long the server may take to load a file
     * @param info what the client registers with
     * @param check when it says stop, the client gives up (see above) and
     *        connect() returns once the worker has ended `disconnected`
     * @throws std::system_error when the worker thread cannot be started,
     *         std::bad_alloc: the client then stays `disconnected` and takes
     *         no read (it hands back any a pass took meanwhile)
     */
    void connect(const std::string& address, uint32_t query_timeout_ms, uint32_t load_timeout_s,
                 ipc_tools::ConnectionInfo info, const InterruptionCheck& check = {});

    /**
     * Queues @p read for the server, waiting up to @p wait_ms for room in the
     * input queue. A read of fewer than 100 samples goes straight to the
     * completed reads. On `success` the read's content has moved into the
     * engine and @p read is left empty; otherwise it is unchanged.
     * `bad_read` (a read tag already in the engine, or a read the server's
     * messages cannot carry, such as one lacking metadata they need) comes
     * with its reason in @p refusal when that is not null (see
     * ReadBuffer::queue_read). Only platform failures are thrown. When
     * @p check says stop while it waits for room: `queue_full`, or
     * `not_accepting_reads` once input has closed meanwhile.
     */
    PassReadResult pass_read(interfaces::ReadHolder& read, uint64_t wait_ms, std::string* refusal = nullptr,
                             const InterruptionCheck& check = {});
    /** As pass_read() for a whole list, taken all together or not at all; on
     *  `success` the list is empty, otherwise it holds every read, in order. */
    PassReadResult pass_reads(interfaces::ReadList& reads, uint64_t wait_ms, std::string* refusal = nullptr,
                              const InterruptionCheck& check = {});

    /** Moves every completed read to the end of @p out. @p priority is not used. */
    void get_completed_reads(interfaces::ReadList& out, interfaces::ReadPriority priority);
    uint64_t num_completed_reads() const;

    /** No more reads will be passed: the server is told once nothing is left
     *  to send. Input stays open. */
    void set_no_more_data();

    /**
     * Closes input and waits, in 100 ms polls, until every read has come
     * back, the worker has ended, or (with @p limit_s not 0) more than
     * 10 x @p limit_s polls have passed; then stops and joins the worker.
     * Reads that had not come back are handed back uncalled. When @p check
     * says stop, during the polls or while waiting for the worker, the
     * client gives up (see above).
     * @returns whether every read that was taken came back called
     */
    bool finish_by(uint64_t limit_s, const InterruptionCheck& check = {});
    /** Stops and joins the worker, then turns `error` into `disconnected`.
     *  While the worker retries a timed-out connection this waits for that
     *  attempt to succeed or fail, or for the reconnection deadline, unless
     *  @p check says stop meanwhile: the client then gives up (see above). */
    void disconnect(const InterruptionCheck& check = {});

    /** Gives the connection up (see above) without waiting for the worker.
     *  Any thread; idempotent; cannot be undone. */
    void interrupt();

    /** What the server reported at the last successful handshake. */
    interfaces::ConfigDetails get_basecalling_config() const;
    std::string get_alignment_sam_header() const;
    ipc_tools::ConnectedInfo get_connected_info() const;

    /** "m_client_connection_state", "m_accept_data", "m_max_read_failures",
     *  then the section "ReadBuffer". */
    void report_state(common::diagnostics::state::StateLogger& logger) const override;

    /** Neither `disconnected` nor `error`. */
    bool connection_status_is_active() const;

    /** The read buffer of the current (or last) worker run. */
    std::shared_ptr<ReadBuffer> get_read_buffer();
    std::shared_ptr<const ReadBuffer> get_read_buffer() const;

    /** Replace the protocol objects. Before connect. */
    void set_connection_protocol(std::shared_ptr<AbstractConnectionProtocol> protocol);
    void set_read_processing_protocol(std::shared_ptr<AbstractReadProcessingProtocol> protocol);

private:
    /** The worker's life; a stop before the start skips the worker. */
    enum class WorkerState { not_started, running, joining, joined };

    std::shared_ptr<ReadBuffer> create_read_buffer();
    /** With m_worker_mutex held and the worker not started. */
    void start_worker_thread();
    /** Stops the worker and returns once it has been joined, by this call or
     *  by another one running at the same time. With a @p check, waits for
     *  the worker's end asking it first, and interrupts when it says stop. */
    void join_worker_thread(const InterruptionCheck& check = {});
    bool is_interrupted() const;
    /** After the worker of an interrupted connection has been joined: the
     *  client ends `disconnected`, also when the worker recorded an error. */
    void end_given_up_connection();
    /** The worker thread; nothing leaves it, and its way out cannot fail. */
    void worker_loop(void (*thread_start_hook)()) noexcept;
    /** The work of the worker thread; every failure becomes the error returned. */
    ErrorState run_worker(void (*thread_start_hook)(), ReadBuffer& read_buffer,
                          bool& last_handshake_succeeded) noexcept;
    /** The error of a failure that says @p what (null: unknown), even when
     *  there is no memory left for its text. */
    ErrorState worker_failure(const char* what) noexcept;
    /** Handshake and exchange until the error is not a time-out within the
     *  deadline; returns the final error. */
    ErrorState run_connections(ReadBuffer& read_buffer, bool& last_handshake_succeeded);
    PassReadResult to_pass_read_result(QueueReadResult result) const;
    bool is_accepting_reads() const;

    // Declared first so that it is destroyed last: its notifier delivers the
    // final changes after everything else is gone.
    ClientConnectionState m_client_connection_state;
    // Signalled by interrupt(); shared with the connection's request broker.
    const std::shared_ptr<common::synchronisation::Flag> m_interruption =
            std::make_shared<common::synchronisation::Flag>();
    std::shared_ptr<AbstractConnectionProtocol> m_connection_protocol;
    // Guards m_read_buffer and m_connected_info; held only to copy or replace them.
    mutable std::mutex m_mutex;
    std::shared_ptr<ReadBuffer> m_read_buffer;
    std::shared_ptr<AbstractReadProcessingProtocol> m_read_processing_protocol;
    void (*m_thread_start_hook)();
    // Guards the worker thread and its state, so that concurrent stops join it
    // once. Never held while joining, and never taken by the worker.
    std::mutex m_worker_mutex;
    std::condition_variable m_worker_joined;
    WorkerState m_worker_state = WorkerState::not_started;
    bool m_connect_called = false;
    std::unique_ptr<std::thread> m_worker_thread;
    std::atomic<bool> m_accept_data{false};
    common::synchronisation::Latch m_connect_latch{1};
    // Signalled as the worker's last step, so that a join can wait for it in slices.
    common::synchronisation::Flag m_worker_ended;
    ipc_tools::ConnectionInfo m_connection_info;
    uint32_t m_file_load_timeout_s = 0;
    std::chrono::seconds m_reconnect_timeout{300};
    const uint64_t m_max_input_queue_size;
    const uint64_t m_block_size;
    const uint64_t m_max_read_failures;
    ipc_tools::ConnectedInfo m_connected_info;
    // Set by the worker's exit when it had to hand back reads uncalled.
    std::atomic<bool> m_reads_left_unfinished{false};
    // The worker's error when even its text cannot be allocated: made with
    // the client, taken by the one worker run at most.
    ErrorState m_failure_without_memory{ConnectionError::failed, "Client worker failed: std::bad_alloc"};
};

}  // namespace trellan
