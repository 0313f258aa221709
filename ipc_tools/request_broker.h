#pragma once

// The synchronous request/reply channel to a basecall server.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <zmq.hpp>

#include "common/synchronisation.h"
#include "common/trace.h"
#include "ipc_tools/broker_errors.h"
#include "ipc_tools/message.h"

namespace ipc_tools {

/// A new ZeroMQ context with one I/O thread and at most 1023 sockets.
/// Every call makes a new one; nothing is shared.
/// @throws zmq::error_t when the context cannot be created.
std::shared_ptr<zmq::context_t> get_process_zmq_context();

/// "num events: <n>. zmq::pollitem_t: socket[<ptr>], fd[<fd>], events[<e>], revents[<r>]"
std::string poll_result_as_string(int32_t num_events, zmq_pollitem_t item);

/**
 * One ZeroMQ request socket to one server, with bounded waits for replies.
 *
 * Calling order: construct; prepare_connection(); any number of
 * send_request() and ping_server_if_quiet(); prepare_connection() again after
 * a failure; destroy.
 *
 * Requests and replies strictly alternate. An exchange that ends without a
 * reply being read (TimeoutError from the polls, a failed receive) leaves the
 * socket waiting for that reply, and the next send fails with zmq::error_t:
 * call prepare_connection() again, which replaces the socket. An exchange that
 * did read a reply (BadReply, BadRequest, the CLIENT_NOT_RECOGNISED
 * TimeoutError, a ping's InvalidResponse) leaves the socket ready.
 *
 * Besides its own four exception types the broker lets zmq::error_t and
 * std::system_error through. It holds no lock: one thread at a time, except
 * for the interruption (set_interruption()), which any thread may signal.
 */
class RequestBroker : private common::diagnostics::tracing::TraceDomain<RequestBroker> {
public:
    /// A broker with a context of its own, made as get_process_zmq_context() makes one.
    RequestBroker();
    /// A broker that takes over @p context (needed to reach an "inproc://" server).
    explicit RequestBroker(std::shared_ptr<zmq::context_t> context);
    virtual ~RequestBroker();

    RequestBroker(const RequestBroker&) = delete;
    RequestBroker& operator=(const RequestBroker&) = delete;
    RequestBroker(RequestBroker&&) = delete;
    RequestBroker& operator=(RequestBroker&&) = delete;

    /** For set_max_reply_size(): take a reply frame of any size. */
    static constexpr int64_t ANY_REPLY_SIZE = -1;

    /**
     * The largest reply frame the socket takes, in bytes; ANY_REPLY_SIZE (the
     * default) takes any. ZeroMQ refuses a larger frame as it arrives, before it holds
     * the frame, and drops the connection: the exchange then ends as an
     * unanswered one, with TimeoutError. Applies from the next
     * prepare_connection().
     */
    void set_max_reply_size(int64_t bytes);

    /**
     * Once @p interruption is signalled (from any thread), the broker sends no
     * further request and stops waiting for a reply within a poll slice of at
     * most INTERRUPTION_CHECK_INTERVAL (100 ms): both throw TimeoutError, "Interrupted before sending
     * request: " or "Interrupted waiting for reply to request: " + the request
     * name (prepare_connection() too, rather than its own text). A reply
     * still on its way leaves the socket waiting, as after any time-out.
     * Without one (the default) nothing interrupts the broker.
     */
    void set_interruption(std::shared_ptr<common::synchronisation::Flag> interruption);

    /**
     * Opens or re-opens the connection: replaces the socket and checks that
     * the server answers a heartbeat ping (client id "0").
     * @param address "ipc://..." or "inproc://..." as is, a bare port on this
     *        host, or "host:port"
     * @param timeout_ms time-out of one poll for a reply; a reply is given up on
     *        after four polls
     * @throws TimeoutError "Failed to establish connection with address: " + endpoint
     *         when the ping fails in any way
     * @throws zmq::error_t when ZeroMQ rejects the endpoint or cannot make the socket
     */
    void prepare_connection(const std::string& address, uint32_t timeout_ms);

    /**
     * One exchange. @p request is consumed (UNSET afterwards, also on failure,
     * once its frame has been handed over); @p reply receives the server's
     * answer, of whatever type beyond the ones below.
     * @throws TimeoutError no reply within four polls, or CLIENT_NOT_RECOGNISED
     * @throws BadReply a reply that cannot be read as a message
     * @throws BadRequest a BAD_REQUEST reply
     */
    void send_request(Message& request, Message& reply);

    /**
     * send_request() that runs @p while_waiting once the request has been
     * handed to the socket, before it waits for the reply, so that the
     * caller's own work overlaps the server's. The reply's time-out counts
     * from when @p while_waiting returns. An exception from it passes, and
     * leaves the socket waiting for the reply (prepare_connection() again).
     */
    void send_request(Message& request, Message& reply, const std::function<void()>& while_waiting);

    /// Sends a heartbeat ping when one second or more has passed since the last
    /// request was handed to the socket; throws as send_request(), and
    /// InvalidResponse when the answer is not HEARTBEAT_ECHO.
    void ping_server_if_quiet(const std::string& client_id);

    /**
     * The reply @p frame to the request named @p request_name, as
     * send_request() takes it: moved into @p reply when it reads as a message.
     * @throws TimeoutError, BadReply, BadRequest as send_request()
     */
    static void read_reply(const std::string& request_name, zmq::message_t&& frame, Message& reply);

    /// The ZeroMQ endpoint of a server address (see prepare_connection()).
    static std::string generate_server_address(std::string address);

private:
    void reset();
    void do_ping_server(const std::string& client_id);
    void wait_for_reply(zmq_pollitem_t& poll_item, const std::string& request_name);
    /** One counted poll: polls in slices until one reports an event or
     *  @p deadline passes; returns the last slice's result. */
    int32_t poll_until(zmq_pollitem_t& poll_item, std::chrono::steady_clock::time_point deadline,
                       const std::string& request_name);
    bool is_interrupted() const;
    /** Throws the interruption's TimeoutError, @p what + @p request_name, once interrupted. */
    void throw_if_interrupted(const char* what, const std::string& request_name) const;
    void fetch_and_validate_reply(const std::string& request_name, Message& reply);
    static void parse_reply(const std::string& request_name, zmq::message_t&& frame, Message& reply,
                            BufferPool* copy_pool);
    static void check_reply(const std::string& request_name, const Message& reply);

    // Declared before the socket so that the socket closes first: terminating
    // a context waits for its open sockets.
    std::shared_ptr<zmq::context_t> m_context;
    std::unique_ptr<zmq::socket_t> m_socket;
    std::string m_address;
    uint32_t m_timeout_ms = 0;
    int64_t m_last_send_time = 0;  // steady clock, ns
    int64_t m_max_reply_size = ANY_REPLY_SIZE;
    // The aligned copies of replies: few are alive at once, and reusing them
    // keeps large allocations off the receiving thread's arena.
    std::shared_ptr<BufferPool> m_reply_copies;
    std::shared_ptr<common::synchronisation::Flag> m_interruption;
};

}  // namespace ipc_tools
