#pragma once

/// @file
/// `apps::TrellanPy`: the object behind the Python class `Trellan`, which
/// spreads reads over several library clients of one server.

#include <cstddef>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include <pybind11/pybind11.h>

#include "apps/result_codes.h"
#include "apps/trellan.h"

namespace apps {

/**
 * Owns 1 to 100 library clients, all made for one server address and
 * configuration. `pass_read` and `pass_reads` calls go to the clients in turn;
 * `connect`, `finish` and `disconnect` go to all of them; status,
 * configuration and SAM header come from the first.
 *
 * Every method is called with the interpreter lock held. Calls that can wait
 * on the server release it around the library call and take it back before
 * any Python object is touched (also when the call ends by an exception), so
 * other Python threads may use the object meanwhile. The turn is taken while
 * the lock is held, so concurrent callers take clients in strict turn. No
 * library thread ever calls into Python.
 *
 * Interruption: every library client asks, while a call waits, whether a
 * Python exception is pending or a signal handler raises one (on the main
 * thread: Ctrl-C's KeyboardInterrupt). Then the waiting call gives up, the
 * object is brought to the state each method below names, and the exception
 * is raised. A signal that arrives while a call works without waiting is
 * handled by Python only once the call has returned: its exception is raised
 * then, with the call's work done and its result lost (see pass_read).
 */
class TrellanPy {
public:
    /// @throws std::runtime_error "Invalid number of worker threads specified."
    ///         when @p num_threads is outside 1 to 100; no client is made.
    TrellanPy(const std::string& address, const std::string& config, int num_threads);
    /// Destroys the clients in index order with the interpreter lock
    /// released: each joins its threads, which against an unresponsive server
    /// takes up to its "reconnect_timeout"; nothing interrupts it. Called with
    /// the lock held.
    ~TrellanPy();
    TrellanPy(const TrellanPy&) = delete;
    TrellanPy& operator=(const TrellanPy&) = delete;

    /// Converts every entry of @p params first; only when all are accepted
    /// are they handed to every client (and "priority", a member of
    /// `Trellan.read_priority`, set on every client).
    /// @returns already_connected when the first client is not disconnected;
    ///          failed for an unknown key or a value that cannot be converted
    ///          (no client changes; a RuntimeWarning names the key and why);
    ///          otherwise the first result other than success that a client
    ///          gave, or success.
    /// @throws pybind11::error_already_set for a failure that is not a
    ///         value's (a MemoryError, a KeyboardInterrupt); no client changes.
    Result set_params(const pybind11::dict& params);

    ConnectionStatus get_status() const;
    /// The clients' error messages that are not empty, joined by "\n".
    std::string get_error_message() const;
    /// Each client's internal-state report, joined by "\n".
    std::string get_internal_state() const;

    /// Connects the clients in order. At the first result other than success
    /// the clients connected before it are disconnected again and that result
    /// is returned; the failing client is left as its library client left it
    /// (in `error`: get_error_message() says why, connect() returns failed
    /// until disconnect()), and the clients after it are not asked. So
    /// already_connected from the first client changes nothing. Interrupted:
    /// the clients asked so far end disconnected.
    ///
    /// When a client's connect throws (std::system_error when a thread cannot
    /// be started), the clients connected before it are disconnected again
    /// and the exception passes on unchanged; that client is left
    /// disconnected too, so every client is, and connect() may be called
    /// again at once. A client whose disconnect throws meanwhile does not stop
    /// the others; its exception is dropped for the connect's own outcome.
    Result connect();

    /// Converts @p read and passes it to the next client in turn.
    /// @returns bad_read, without taking a turn, when the dictionary is
    ///          refused: first by the conversion, then, once the wait is
    ///          checked, by the module's own refusals (module_refusal in
    ///          read_conversion.h); a RuntimeWarning says why, as the library
    ///          clients warn of the reads they refuse. bad_read from the client
    ///          (a read tag already queued or in flight in it, a read its
    ///          configuration needs more of) takes the turn; a RuntimeWarning
    ///          says why too (see library_refusals.h).
    /// @throws std::invalid_argument "wait_duration_ms. Must be greater than or
    ///         equal to zero." for a negative wait (after the conversion).
    /// @throws pybind11::error_already_set for a failure of the conversion
    ///         that is not the dictionary's (a MemoryError, a
    ///         KeyboardInterrupt), and for the error the caller's warning
    ///         filters make of a refusal's RuntimeWarning; the read is not taken.
    /// Interrupted while it waits for room: the read is not taken (the turn
    /// has moved on all the same). A signal that arrives once that wait is
    /// over, while the client takes the read, is handled by Python only after
    /// the call has returned: its exception (a KeyboardInterrupt) is raised
    /// then, the read taken, and the read comes back from
    /// get_completed_reads() like any other.
    PassReadResult pass_read(const pybind11::dict& read, int wait_duration_ms);
    /// Converts every element (a dict, or anything `dict()` accepts) and passes
    /// them all to the next client in turn. Nothing is passed when one
    /// conversion fails, or, once the wait is checked, a read tag repeats in
    /// the list (bad_read). Otherwise as pass_read.
    PassReadResult pass_reads(const pybind11::list& reads, int wait_duration_ms);

    /// The called reads of every client: one list per input read, one dict per
    /// read. A read's item that cannot be converted is left out of its dict
    /// and reported by a RuntimeWarning; every read is returned. The interpreter
    /// lock is released while the clients hand the reads over and again while
    /// the library's reads are freed after conversion.
    ///
    /// Groups are converted one at a time, in order, each warned about right
    /// after its conversion. A failure that is not a read's (MemoryError, a
    /// KeyboardInterrupt while warning) is raised without losing a read or
    /// handing one out twice: the groups converted before it are returned by
    /// the next call, alone; the failed group waits behind the groups pending
    /// at that moment, and groups that complete later come after it, so a
    /// read that fails every time holds back only itself. When a client runs
    /// out of memory while it hands reads over, it keeps them, and the reads
    /// already taken are converted all the same (MemoryError only when there
    /// are none).
    ///
    /// Calls may overlap (on other threads, or from a warning handler of a
    /// call): each takes and converts reads of its own, so an empty list means
    /// that no read was complete. What a call that raised left behind goes to
    /// the next call that starts.
    pybind11::list get_completed_reads();

    /// Finishes every client in turn, each with @p timeout seconds (0: no limit).
    /// Interrupted: every client ends disconnected.
    /// @returns the last result other than success, or success.
    /// @throws std::runtime_error "Negative timeout specified for finish() method."
    Result finish(int timeout);
    /// Disconnects every client, also when interrupted (each then gives up
    /// at once). @returns as `finish`.
    Result disconnect();

    /// (configuration dict, success) from the first client, or ({}, its result).
    pybind11::tuple get_basecalling_config();
    /// (SAM header, result) from the first client; the header is "" unless success.
    pybind11::tuple get_alignment_sam_header();

    /// One line per client: "Trellan(status=<status>)", with ", <error message>"
    /// before the ")" of a client in the error state.
    std::string repr() const;

private:
    // The client that takes the next pass_read or pass_reads call; advances the turn.
    Trellan& take_turn();
    // Disconnects every client with the interpreter lock released.
    Result disconnect_all();
    // Disconnects the first @p count clients, each whatever the others do,
    // after a connect() that failed part-way. Called with the lock released.
    void disconnect_first(size_t count);
    // Called reads that a get_completed_reads() which raised took from the
    // clients and did not return.
    struct Uncollected {
        // The groups it converted, for a later call to return alone; null
        // when there are none or they have been returned.
        pybind11::object converted;
        // The groups not converted, the failed one last; never empty.
        std::vector<std::vector<Read>> groups;
    };

    // The work of get_completed_reads(), which raises the MemoryError that
    // pybind11 reports as std::runtime_error.
    pybind11::list collect();
    // Appends every client's called reads to @p groups, with the interpreter
    // lock released. A client that runs out of memory keeps its reads and the
    // clients after it are not asked; std::bad_alloc only when @p groups is
    // empty then.
    void take_completed_reads(std::vector<std::vector<Read>>& groups);
    // Converts every group of @p pending, in order; on a failure leaves in it
    // what get_completed_reads() says a later call returns, allocating
    // nothing, and raises it.
    static pybind11::list convert_pending(std::list<Uncollected>& pending);

    std::vector<std::unique_ptr<Trellan>> m_clients;
    size_t m_next_client = 0;
    // What the calls of get_completed_reads() that raised left behind, in the
    // order they failed. A call takes all of it into a store of its own, which
    // other calls never see (they interleave wherever the interpreter lock is
    // released), and the clients append to that store directly; what the
    // call cannot return is spliced back, which needs no memory. Touched only
    // with the interpreter lock held, but for the destructor's freeing.
    std::list<Uncollected> m_uncollected;
};

}  // namespace apps
