#pragma once

/**
 * @file trellan.h
 * @brief apps::Trellan: one client connection to a basecall server.
 *
 * Calling order:
 * @code
 *   apps::Trellan client("5555", "dna_r10_hac", "", true);   // address, configuration, trace folder, warnings
 *   vorn::data_wrappers::v2::Metadata params;
 *   params.insert("client_name", std::string("my_app"));
 *   client.set_params(params);                                // while disconnected
 *   if (client.connect() != apps::Result::success) {          // blocks until connected or failed
 *       std::cerr << client.get_error_message() << "\n";
 *       return;
 *   }
 *   apps::Read read;                                          // give it raw data and metadata: see validate_read()
 *   const apps::PassReadResult passed = client.pass_read(read, 0);   // takes the read on success
 *   if (passed != apps::PassReadResult::success) {            // the read is still the caller's:
 *       std::cerr << "read not taken: " << passed << "\n";    // queue_full: pass it again later
 *   }
 *   std::vector<std::vector<apps::Read>> called;
 *   client.finish(0);                                         // blocks until every read is back
 *   client.get_completed_reads(called);                       // one inner vector per input read
 *   client.disconnect();
 * @endcode
 *
 * After an error (connect() or finish() failing, status `error`) read the
 * reason with get_error_message(), then disconnect(); the client may then be
 * reconfigured and connected again. Each connect() starts a new connection;
 * reads still waiting from the previous one come out first from the next
 * get_completed_reads().
 *
 * Ownership: reads are handed over by ownership. pass_read() and pass_reads()
 * take the records of the reads they accept and leave the caller's objects
 * empty; get_completed_reads() hands called reads back in new apps::Read
 * objects that the caller owns. Every accepted read comes back exactly once,
 * called, or without called results when the server lost it or the
 * connection ended before it was called. A read in flight that cannot be
 * sent again on a new connection, because a reply that failed part-way left
 * its data unsendable, also comes back without called results; a warning
 * names its read tag, and the connection goes on with the other reads.
 *
 * An apps::Read is empty in one of two ways. Cleared: it holds an empty
 * record (read tag 0, medium priority, no metadata, no data sets), as
 * pass_read() leaves a read it took, and as apps::Read() and
 * apps::Read::clear() make one; it is an ordinary read that may be filled
 * and passed again. Moved from: it holds no record at all, as a move leaves
 * it; it may only be destroyed or assigned to, and any other call ends the
 * process through a contract check.
 *
 * Threads: connect() starts a worker thread that talks to the server, a
 * notifier thread that runs the state-change handler, and the two threads of
 * the connection's own ZeroMQ context. The worker ends with the connection
 * (finish(), disconnect(), a failure or destruction); the other three stay
 * until the next connect() or destruction. Every operation may be called
 * from any number of threads at once; each answers for the state it finds.
 * One connect() runs at a time: another meanwhile returns
 * `already_connected`, and so do the setters. finish() and disconnect() may
 * cross each other and a connect(): each returns once the connection it
 * found has ended. Never destroy a client while another thread still uses
 * it.
 *
 * The client's own threads may call back into it. The state-change handler,
 * on the notifier thread, may call the getters, no_more_data(),
 * get_internal_state(), finish() and disconnect(), but must not destroy the
 * client or call connect(); while the client is destroyed it may still be
 * told of the last changes, and the getters then answer as for a
 * disconnected client. finish() and disconnect() called from the handler
 * ask the interruption check on the notifier thread, and no further change
 * is delivered until they return. The thread-start callback, on the worker
 * thread, may call the getters, no_more_data() and get_internal_state(), but
 * not finish() or disconnect(), which wait for the very thread it runs on.
 * no_more_data() and get_internal_state() never wait for the server;
 * finish() and disconnect() block until the worker thread has ended.
 *
 * Waiting: connect(), finish(), disconnect(), pass_read() and pass_reads()
 * can wait a long time. A server that does not answer is tried in attempts
 * of four polls of the "query_timeout" (8 s by default), and another attempt
 * starts while the "reconnect_timeout" (300 s by default) has not passed: the
 * wait is the "reconnect_timeout" rounded up to whole attempts, at least one
 * (304 s by default); lower both to wait less. A read longer than
 * "max_message_size" samples goes to the server in blocks, and once its
 * first block is sent it is sent to its end: a connection that ends meanwhile
 * waits for every block still to go (see disconnect()). An interruption check
 * (set_interruption_check()) lets the caller stop them early, for example
 * when the user presses Ctrl-C.
 *
 * Exceptions: operations report failures through apps::Result or
 * apps::PassReadResult. They throw only where documented: connect() for a
 * relative alignment-index or BED-file path that does not exist, and
 * pass_read()/pass_reads() for a "read_id" that is not a string. A failure of
 * the platform itself on the calling thread (std::bad_alloc, or
 * std::system_error from a lock or a thread) passes through as it is, never
 * as a result code, and the client stays whole: when pass_read() or
 * pass_reads() throw, a read not taken stays the caller's and one taken comes
 * back from get_completed_reads(); a connect() whose thread cannot be started
 * leaves the client `disconnected`, taking no read, ready to connect again;
 * get_completed_reads() hands out every read or, when it throws, none, and
 * keeps them all for its next call. On the client's worker thread no
 * exception can reach a caller: such a failure, also one while reads are
 * resent on a new connection, ends the connection, and every read not yet
 * called comes back without called results. It ends in `error` with
 * `failed`, as connect() or finish() then report (get_error_message() names
 * the failure, e.g. "[failed] Client worker failed: std::bad_alloc", also
 * when no memory is left for the text), except in two cases: inside an
 * exchange with the server it is reported as the exchange's failure, as a
 * time-out during the first heartbeat of a connection (so it is retried as
 * any time-out is) and as `bad_reply` while a reply is read; and before the
 * connection's first status change it leaves the client `disconnected`,
 * connect() returning `failed` with get_error_message() empty. The log line
 * of the failure, and the notice to the server, are left out when memory
 * has run out. A status change whose notice to the state-change handler
 * cannot be made for want of memory is not delivered; get_status() is right
 * all the same. The queries of apps/server_query.h follow another rule: they
 * report every failure, the platform's included, as a result code. libzmq
 * ends the process when it cannot start the threads of a connection's
 * ZeroMQ context (at connect()), as at the process's thread limit, and when
 * an allocation of its own fails.
 */

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "apps/export.h"
#include "apps/read.h"
#include "apps/result_codes.h"
#include "apps/trellan_version.h"
#include "apps/version_tag.h"
#include "vorn/data_wrappers/metadata.h"

namespace apps {

class TrellanImpl;

/** @brief The server side of a connection, as the server reported it. */
struct ConnectedServerInfo {
    std::string client_uid;       ///< the identifier the server assigned to this connection
    std::string server_version;   ///< the server's version
    std::string minimap_version;  ///< the version of the server's aligner
};

class TRELLAN_EXPORT Trellan {
public:
    /**
     * @brief The previous status, the new status and the text of the new
     *        state's error: the error code's name in square brackets, a blank
     *        and the message, e.g. "[no_error] " or
     *        "[timed_out] Failed to establish connection with address: tcp://localhost:5555".
     */
    using StateChangeHandler = std::function<void(ConnectionStatus, ConnectionStatus, std::string)>;

    /** @brief Asked by a waiting call whether to give up: true stops it (see
     *         set_interruption_check()). */
    using InterruptionCheck = std::function<bool()>;

    /**
     * @brief A disconnected client. Starts no thread and talks to no server.
     *
     * Installs the library's default logging (warnings and errors to standard
     * error) once per process, and registers the client as the provider of
     * the "Trellan" section of get_internal_state() (a client constructed
     * later takes the section over).
     *
     * @param address server address: "ipc://<path>" (used unchanged), a port
     *        number on this host ("5555"), or "<host>:<port>"
     * @param config_name name of the basecalling configuration to use
     * @param trace_output_folder folder for trace files; "" for the default.
     *        The environment variable QEL_BASECALL_TRACE_FOLDER takes
     *        precedence. A folder holding a NUL character is not used; an
     *        error is logged.
     * @param warn_on_bad_read log the reason of every refused read at warning
     *        severity
     */
    Trellan(const std::string& address, const std::string& config_name, const std::string& trace_output_folder,
            bool warn_on_bad_read);
    /**
     * @brief Ends the connection (telling the server, if connected) and
     *        destroys every read the client still holds. Blocks until the
     *        client's threads have ended, a state-change handler call under
     *        way included: as long as disconnect() waits, which no
     *        interruption check cuts short here. While the client is
     *        retrying a lost connection this can take up to the
     *        "reconnect_timeout" rounded up to whole attempts (see Waiting
     *        above).
     */
    ~Trellan();
    Trellan(const Trellan&) = delete;
    Trellan& operator=(const Trellan&) = delete;

    /**
     * @brief Merges @p params into the stored parameters (entries of the same
     *        key are replaced), which the next connect() uses.
     *
     * Known keys, each taken only when stored with exactly this type (another
     * type leaves the setting unchanged, without an error):
     * | key | type | default | meaning |
     * |---|---|---|---|
     * | "client_name" | string | "" | the client's name, sent to the server and used in trace-file names |
     * | "query_timeout" | uint32 | 2000 | ms of one poll for a server reply (at least 1): each request waits four polls (8 s by default), then its connection counts as lost and is tried again (see Waiting above) |
     * | "server_file_load_timeout" | uint32 | 180 | s the server may take to load configuration, index and BED file |
     * | "pass_read_timeout" | uint32 | 0 | ms pass_read()/pass_reads() wait for queue space when given 0 |
     * | "connection_timeout" | uint32 | 15000 | the client time-out in ms sent with the connection request |
     * | "reconnect_timeout" | uint32 | 300 | s during which a lost connection is retried (0: one attempt) |
     * | "max_message_size" | uint64 | 256000 | samples per message sent to the server (at least 1) |
     * | "max_reads_queued" | uint64 | 20 | size of the input queue, in reads or batches |
     * | "max_server_read_failures" | uint64 | 10 | reconnections a read may be resent at |
     * | "barcode_kits" | string | "" | barcode kit names, separated by blanks |
     * | "align_ref" | string | "" | alignment index file |
     * | "bed_file" | string | "" | BED file |
     * | "minimap_opt_string" | string | "" | aligner options |
     * | "move_enabled" | bool | false | return move tables with the called reads |
     * | "pair_by_channel" | bool | false | duplex pairing by channel rather than by time |
     * The client takes no reply frame larger than 64 bytes per sample of
     * "max_message_size" plus 64 MiB: ZeroMQ refuses a larger one as it
     * arrives, and the client handles it as a lost reply (it reconnects and
     * resends the reads in flight).
     * Entries with other keys are stored too; the server options among them
     * ("require_barcodes_both_ends", "enable_trim_barcodes", "trim_adapters",
     * "trim_primers", "barcode_list", "chunk_size", ...) are sent to the
     * server at connect().
     *
     * The first call in the process also starts tracing, as configured by
     * the environment variables QEL_BASECALL_TRACE_CONFIG and
     * QEL_BASECALL_TRACE_FOLDER.
     *
     * @returns `success`, or `already_connected` (nothing stored) unless the
     *          status is `disconnected` and no connect() is under way
     */
    Result set_params(const vorn::data_wrappers::v2::Metadata& params);

    /**
     * @brief The priority every read passed from now on is given (reads keep
     *        no priority of their own).
     * @returns `success`, or `already_connected` unless disconnected
     */
    Result set_priority(Read::Priority priority);

    /**
     * @brief A function the client's worker thread calls first when it
     *        starts (for example to name or register the thread); may be null.
     *        It may call the getters, no_more_data() and get_internal_state()
     *        of the client, but not finish() or disconnect(), which wait for
     *        the thread it runs on.
     * @returns `success`, or `already_connected` unless disconnected
     */
    Result set_callback_function(void (*callback)());

    /**
     * @brief The function told of every status change of later connections,
     *        once per change and in order, on the client's notifier thread
     *        (never concurrently with itself). It may call the getters,
     *        no_more_data(), get_internal_state(), finish() and disconnect()
     *        of this client, but must not destroy it or call connect(), which
     *        replaces the connection whose thread runs the handler. It may
     *        still be called while the client is destroyed. An exception it
     *        throws is logged and ends the delivery of that connection's
     *        changes. An empty function stops the calls.
     * @returns `success`, or `already_connected` unless disconnected
     */
    Result set_state_change_handler(StateChangeHandler handler);

    /**
     * @brief A function that lets the caller stop a waiting call early, for
     *        example on Ctrl-C; empty (the default) lets every call wait as
     *        long as it must.
     *
     * While connect(), finish(), disconnect(), pass_read() and pass_reads()
     * wait, they call @p check on the thread that called them, at least
     * every 200 ms (between waits of 100 ms; finish() and disconnect() also
     * before their first wait), never while holding a lock of the client:
     * it may block, and may call the client's getters. The worker thread and
     * the destructor never call it; the notifier thread does when the
     * state-change handler calls finish() or disconnect(), as their calling
     * thread. When it returns true:
     * - connect(), finish() and disconnect() give the connection up at once:
     *   no further attempt, no more waiting for the server's replies and
     *   nothing more sent to it (not even the notice of disconnecting: the
     *   server may be gone). Every read not yet called comes back from
     *   get_completed_reads() without called results, as do the called reads
     *   not yet collected, and the client ends `disconnected`. connect() then
     *   returns `failed`, finish() `not_ready` when reads remained (otherwise
     *   `success`), and disconnect() `success`.
     * - pass_read() and pass_reads() stop waiting for room and return
     *   `queue_full`, or `not_accepting_reads` when input closed meanwhile
     *   (finish() or disconnect() on another thread, or the connection
     *   ended): the reads stay the caller's, and the connection is left as
     *   it is.
     * An exception the check throws counts as true and then leaves the
     * waiting call, once it has given up as above.
     *
     * @returns `success`, or `already_connected` unless disconnected
     */
    Result set_interruption_check(InterruptionCheck check);

    /**
     * @brief Connects to the server: loads the configuration, alignment index
     *        and BED file there as the parameters ask, and registers.
     *
     * Blocks until the connection is up or has failed. A server that does not
     * answer is tried in attempts until the "reconnect_timeout" has passed
     * (see Waiting above), unless the interruption check
     * (set_interruption_check()) stops it first.
     *
     * @returns `success` when connected; `already_connected` when the client
     *          is neither disconnected nor in `error`, or another connect()
     *          is under way; `failed` in `error` (disconnect() first),
     *          when the interruption check stopped it, and when a parameter cannot be used
     *          (a value holding ">", a configuration name holding ":" or
     *          ">", a server address, configuration name, "client_name" or
     *          server option holding a NUL character, or a
     *          "max_message_size" or "query_timeout" of 0; nothing is sent
     *          then, and get_error_message() names the parameter); otherwise the code of the failure (`timed_out`,
     *          `basecall_config_unavailable`, `barcode_kit_unavailable`,
     *          `align_index_unavailable`, `bed_file_unavailable`,
     *          `invalid_aligner_options`, `file_load_timeout`,
     *          `invalid_response`, `bad_request`, `bad_reply`, `failed`),
     *          with the reason in get_error_message().
     * @throws std::runtime_error "Error while converting relative path <path>
     *         to file: <reason>" when a relative "align_ref" or "bed_file"
     *         does not name an existing file; nothing changes then.
     */
    Result connect();

    /** @brief The current status; `disconnected` before the first connect(). */
    ConnectionStatus get_status() const;

    /**
     * @brief Why the connection failed: the error code's name in square
     *        brackets, a blank and the message, while the status is `error`;
     *        after a connect() that refused a parameter, that refusal
     *        until the next connect(); "" otherwise.
     */
    std::string get_error_message() const;

    /** @brief The internal state of the most recently constructed client, as
     *         pretty-printed JSON text (for diagnostics; the layout may change).
     *         Any thread, the client's own included; never waits for the server. */
    std::string get_internal_state() const;

    /**
     * @brief Stops taking reads, waits until every read has come back (or
     *        the connection has ended, or @p timeout_seconds have passed; 0
     *        means no limit), then ends the connection. Called reads stay
     *        collectable with get_completed_reads().
     * @returns `success` when every read came back called; `not_ready` when
     *          the connection ended before that; `failed` in `error` or when
     *          reads remained and the client ended in `error`;
     *          `no_connection` while disconnected
     *
     * Any thread, the state-change handler included, but not the
     * thread-start callback (it runs on the worker thread this waits for).
     * After the limit, and while the connection is being retried, it can
     * wait as disconnect() does; the interruption check stops it
     * (set_interruption_check()).
     */
    Result finish(uint64_t timeout_seconds);

    /**
     * @brief Ends the connection and turns `error` into `disconnected`.
     *        Reads not yet called come back without called results;
     *        collected reads stay collectable. Any thread, the state-change
     *        handler included, but not the thread-start callback.
     *
     * Blocks until the worker thread has ended: as long as the server takes
     * to answer the request under way, every block still to go of a read
     * being sent in blocks (one longer than "max_message_size" samples), and
     * the notice of disconnecting. Each block waits for the server up to four
     * polls of the "query_timeout" (8 s by default); measured on loopback
     * with a server that takes 50 ms a block, about 3.05 s for the 59 blocks
     * left of a 60-block read and 10.35 s for the 199 left of 200. A
     * request left unanswered for four polls counts as a lost connection:
     * while the server does not answer, it waits until a reconnection attempt
     * gets through or the "reconnect_timeout" has passed at the end of an
     * attempt (see Waiting above). The interruption check
     * (set_interruption_check()) stops any of these waits.
     * @returns `success`, or `no_connection` while disconnected
     */
    Result disconnect();

    /** @brief Tells the server that no more reads will come, once the reads
     *         passed so far are sent. Reads may still be passed. Any thread,
     *         the client's own included; never blocks. */
    void no_more_data();

    /** @brief Called reads waiting to be collected; never blocks. */
    uint64_t num_completed_reads() const;

    /**
     * @brief The server's basecalling configuration, written into @p config
     *        under "model_stride" (uint64), "config_name", "model_type",
     *        "model_version_id" (strings) and "duplex" (bool); other entries
     *        of @p config stay. Empty values until a connection was made.
     * @returns `success`, or `no_connection` before the first connect()
     */
    Result get_basecalling_config(vorn::data_wrappers::v2::Metadata& config) const;

    /**
     * @brief The SAM header of the alignment index ("" without an index).
     * @returns `success`, or `no_connection` before the first connect()
     */
    Result get_alignment_sam_header(std::string& header) const;

    /**
     * @brief What the server reported for the current connection.
     * @returns `success`, or `no_connection` before the first connect()
     */
    Result get_connected_server_info(ConnectedServerInfo& info) const;

    /**
     * @brief Whether @p read holds what the server needs: a "raw_data" data
     *        set of int16 samples (a borrowed one with its data pointer set)
     *        and the metadata "read_id", "daq_offset",
     *        "daq_scaling", "sampling_rate" and "start_time" ("channel",
     *        "mux" and "run_id" too with a duplex configuration), of the
     *        types the server takes (float for the three signal values,
     *        uint64 "start_time", int32 "channel", uint32 "mux", strings),
     *        and a read tag that fits in 32 bits.
     * @param message left untouched for a valid read; otherwise replaced by
     *        the reason, "Missing data in ReadHolder object:" followed by
     *        every missing item (e.g. " read_id metadata field not found."),
     *        or "Invalid data in ReadHolder object:" followed by every item
     *        of the wrong type or range, and every string sent to the server
     *        ("read_id", "run_id", "sequencing_kit", "flow_cell_product_code")
     *        that holds a NUL character
     */
    bool validate_read(const Read& read, std::string& message) const;

    /**
     * @brief Hands @p read to the client, blocking up to @p timeout_ms for
     *        room in the input queue (0: the "pass_read_timeout"), or until
     *        the interruption check (set_interruption_check()) stops it.
     *
     * A valid read is stamped first: "strand_id" = its "read_id", "duration"
     * = its number of samples, and the client's priority. A read of fewer
     * than 100 samples is accepted but never sent: it comes back as it went
     * in, without called results.
     *
     * @returns `success`: the client owns the read's content and @p read is
     *          left empty; `not_accepting_reads` before connect() or once
     *          input is closed; `queue_full`: no room in time, retry later;
     *          `bad_read`: the read fails validate_read(), or its read tag is
     *          already in the client, or the server's messages cannot carry
     *          one of its values. Unless `success`, @p read stays with the
     *          caller.
     * @throws std::out_of_range "Key 'read_id' not found." when "read_id" is
     *         not a string; @p read stays with the caller.
     */
    PassReadResult pass_read(Read& read, uint32_t timeout_ms);

    /**
     * @brief As pass_read() for a list, taken all together or not at all.
     *        Blocks, like pass_read(), for at most the time-out.
     *
     * @p reads is empty after `success`; otherwise it holds the same reads,
     * in the same order, in new apps::Read objects (the reads checked before
     * a bad one carry their stamps). That is also the state when the call
     * throws.
     * @throws std::out_of_range "Key 'read_id' not found." when a read's
     *         "read_id" is not a string.
     */
    PassReadResult pass_reads(std::vector<Read>& reads, uint32_t timeout_ms);

    /**
     * @brief Appends the called reads waiting in the client to @p out, one
     *        inner vector per input read: the read, and the sub-reads the
     *        server split it into (same read tag, distinct sub tags).
     *        Groups appear in the order their first read came back. Never
     *        blocks; does nothing before the first connect().
     *
     * The client refuses a called read the server sends malformed: the
     * connection ends in `error` with `bad_reply` ("Returned read <tag> is
     * malformed: ..." in get_error_message()) and the reads in flight come
     * back without called results. Among the faults is a "base_mod_context"
     * longer than 4,003 characters or with a ":"-separated part (a motif)
     * longer than 1,000 characters, so that every motif a called read
     * carries is matched quickly when its SAM tags are rendered.
     *
     * @throws std::bad_alloc when memory runs out; @p out is then unchanged,
     *         and every read stays in the client for the next call.
     */
    void get_completed_reads(std::vector<std::vector<Read>>& out);

    /** @brief The version of the read data model: 2.0.0. */
    static VersionTag get_data_wrappers_version();
    /** @brief The version of this programming interface: 8.0.0. */
    static VersionTag get_api_version();
    /** @brief The version of the protocol spoken with the server: 20.0.0. */
    static VersionTag get_protocol_version();
    /** @brief The library's version: 7.4.12, its text with the build's
     *         source revision, e.g. "7.4.12+0123abcde". The version a program
     *         was compiled against is TRELLAN_VERSION_MAJOR, _MINOR and
     *         _PATCH (apps/trellan_version.h). */
    static VersionTag get_software_version();

private:
    std::unique_ptr<TrellanImpl> m_impl;
};

}  // namespace apps
