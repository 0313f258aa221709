/*
 * A ZeroMQ REQ client that sends one protocol message at a time and waits for its answer.
 * prepare_connection normalises the address, opens a fresh socket through reset and checks the
 * server with a heartbeat ping; send_request needs that socket. send_request hands the frame to
 * ZeroMQ and runs an optional callback. wait_for_reply then polls in slices so an interruption
 * flag can stop it, and fetch_and_validate_reply receives, parses and screens the reply. The
 * socket, the last send time, the flag and a pool of reply copies are shared across these calls.
 */
#include "ipc_tools/request_broker.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <sstream>
#include <system_error>

#include "common/contract.h"
#include "common/logger.h"
#include "ipc_tools/broker_decisions.h"
#include "ipc_tools/interruption_interval.h"

namespace ipc_tools {

namespace {

// A request gets one first poll and this many more.
constexpr int polls_after_first = 3;

// A reply being read, the one before it still being unpacked, and a spare.
constexpr size_t REPLY_COPIES_KEPT = 3;

// Monotonic nanoseconds, so m_last_send_time and the quiet-line check compare readings of one
// clock that never jumps with wall-clock changes.
int64_t steady_now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
}

// Produces text such as "errno[<n>] : <description>". The description is left out when
// zmq_strerror returns null.
std::string to_string_zmq_error(int32_t error_number) {
    std::string text = "errno[" + std::to_string(error_number) + "] : ";
    if (const char* description = zmq_strerror(error_number)) {
        text += description;
    }
    return text;
}

}  // namespace

// Each call makes a new context with one I/O thread and room for 1023 sockets. The shared pointer
// keeps the context alive while any broker holds it.
std::shared_ptr<zmq::context_t> get_process_zmq_context() {
    auto context = std::make_shared<zmq::context_t>();
    context->set(zmq::ctxopt::io_threads, 1);
    context->set(zmq::ctxopt::max_sockets, 1023);
    return context;
}

std::string poll_result_as_string(int32_t num_events, zmq_pollitem_t item) {
    std::ostringstream text;
    text << "num events: " << num_events << ". "
         << "zmq::pollitem_t: socket[" << item.socket << "], "
         << "fd[" << static_cast<int32_t>(item.fd) << "], "
         << "events[" << static_cast<int16_t>(item.events) << "], "
         << "revents[" << static_cast<int16_t>(item.revents) << "]";
    return text.str();
}

RequestBroker::RequestBroker() : RequestBroker(get_process_zmq_context()) {}

RequestBroker::RequestBroker(std::shared_ptr<zmq::context_t> context)
        : m_context(std::move(context)), m_reply_copies(BufferPool::create(REPLY_COPIES_KEPT)) {}

RequestBroker::~RequestBroker() = default;

std::string RequestBroker::generate_server_address(std::string address) {
    auto trace = create_trace("generate_server_address");
    if (address.compare(0, 6, "ipc://") == 0 || address.compare(0, 9, "inproc://") == 0) {
        return address;
    }
    if (address.find(':') == std::string::npos) {
        return "tcp://localhost:" + address;
    }
    return "tcp://" + address;
}

void RequestBroker::reset() {
    auto trace = create_trace("reset");
    // Replacing the pointer closes any earlier socket. A REQ socket accepts a new send only after
    // the reply to the previous one, so a fresh socket is how to send again after a reply never
    // came.
    m_socket = std::make_unique<zmq::socket_t>(*m_context, zmq::socket_type::req);
    // Linger 0 drops unsent messages at once when this socket closes, so a replaced socket cannot
    // hold up the context.
    m_socket->set(zmq::sockopt::linger, 0);
    // The size is read only here, so a value set by set_max_reply_size takes effect at the next
    // reset.
    m_socket->set(zmq::sockopt::maxmsgsize, m_max_reply_size);
    trace.message("connecting with string: " + m_address);
    m_socket->connect(m_address);
}

void RequestBroker::set_max_reply_size(int64_t bytes) {
    write_trace("set_max_reply_size", std::to_string(bytes));
    m_max_reply_size = bytes;
}

void RequestBroker::set_interruption(std::shared_ptr<common::synchronisation::Flag> interruption) {
    m_interruption = std::move(interruption);
}

void RequestBroker::prepare_connection(const std::string& address, uint32_t timeout_ms) {
    auto trace = create_trace("prepare_connection");
    m_address = generate_server_address(address);
    m_timeout_ms = timeout_ms;
    reset();
    try {
        do_ping_server("0");  // the client has no identifier yet
    } catch (...) {
        if (is_interrupted()) {
            throw;  // its own text says why the connection was not checked
        }
        // Any failure while the flag is not set becomes one TimeoutError naming the address,
        // whether it was a timeout, a bad reply or a wrong answer. Callers therefore see a single
        // kind of connection failure.
        const std::string text = "Failed to establish connection with address: " + m_address;
        trace.message(text);
        throw TimeoutError(text);
    }
}

void RequestBroker::send_request(Message& request, Message& reply) {
    send_request(request, reply, nullptr);
}

void RequestBroker::send_request(Message& request, Message& reply, const std::function<void()>& while_waiting) {
    // Named so that a violation report shows the condition in the protocol's terms.
    constexpr auto UNSET = MessageType::UNSET;
    CONTRACT_CHECK(m_socket.get() != nullptr, "null socket");
    CONTRACT_CHECK(!request.empty() && request.get_type() != UNSET, "invalid request");

    auto trace = create_hftrace("send_request");
    // Taken now: sending empties the request.
    const std::string request_name = message_type_as_string(request.get_type());
    trace.message([&request_name] { return request_name; });
    // This runs before transfer_to_zmq, so an interruption here leaves the request intact.
    throw_if_interrupted("Interrupted before sending request: ", request_name);

    zmq::message_t frame;
    request.transfer_to_zmq(frame);
    // The time is recorded before the send result is known, so a failed attempt still counts as
    // activity for ping_server_if_quiet.
    m_last_send_time = steady_now_ns();
    // The request is already empty whatever the outcome. On failure, the ZeroMQ errno becomes a
    // std::system_error.
    if (!m_socket->send(frame, zmq::send_flags::none)) {
        const int error_number = zmq_errno();
        write_trace("send_request", "Client zmq_msg_send failed. " + to_string_zmq_error(error_number));
        throw std::system_error(error_number, std::system_category(), "Client zmq_msg_send failed");
    }
    // The callback runs on this thread between the send and the first poll. Its time does not
    // count against the timeout, whose first deadline is taken afterwards.
    if (while_waiting) {
        while_waiting();
    }

    zmq_pollitem_t poll_item{m_socket->handle(), 0, ZMQ_POLLIN, 0};
    wait_for_reply(poll_item, request_name);
    fetch_and_validate_reply(request_name, reply);
}

void RequestBroker::wait_for_reply(zmq_pollitem_t& poll_item, const std::string& request_name) {
    using clock = std::chrono::steady_clock;
    // Each poll gets a fresh deadline of now plus the timeout. polls_left counts the repeats still
    // allowed, and its reaching zero is passed to decide_after_poll.
    const std::chrono::milliseconds timeout(m_timeout_ms);
    int polls_left = polls_after_first;
    while (true) {
        const int32_t poll_result = poll_until(poll_item, clock::now() + timeout, request_name);
        write_hftrace("send_request", [&] { return poll_result_as_string(poll_result, poll_item); });

        switch (decide_after_poll(poll_result, poll_item.revents, polls_left == 0)) {
            case PollDecision::reply_ready:
                return;
            case PollDecision::poll_again:
                --polls_left;
                break;
            case PollDecision::no_reply: {
                const std::string text = "Timeout waiting for reply to request: " + request_name;
                write_trace("send_request", text);
                throw TimeoutError(text);
            }
            // Zero events and a socket error both surface as TimeoutError, with the detail in the
            // trace and the text, so callers handle them like a lost server.
            case PollDecision::zero_events:
                write_trace("send_request", poll_result_as_string(0, poll_item) +
                                                    " Polling ambiguity waiting for reply to request: " + request_name);
                throw TimeoutError("Timeout waiting for reply to request {zero events}: " + request_name);
            case PollDecision::socket_error:
                write_trace("send_request", poll_result_as_string(poll_result, poll_item) +
                                                    " Error on socket waiting for reply to request: " + request_name);
                throw TimeoutError("Timeout waiting for reply to request {error on socket}: " + request_name);
        }
    }
}

// Polls in slices no longer than INTERRUPTION_CHECK_INTERVAL, checking the flag before each. It
// returns the first non-zero result, or the result of the slice that reaches the deadline. With a
// 100 ms interval and 250 ms left, it polls 100, 100 and then 50 ms before returning 0.
int32_t RequestBroker::poll_until(zmq_pollitem_t& poll_item, std::chrono::steady_clock::time_point deadline,
                                  const std::string& request_name) {
    while (true) {
        throw_if_interrupted("Interrupted waiting for reply to request: ", request_name);
        // The remainder is rounded up, so less than a millisecond left still polls 1 ms rather
        // than 0. It is clamped at 0 past the deadline, so a late pass polls without waiting and
        // returns.
        const auto remaining =
                std::max(std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()),
                         std::chrono::milliseconds(0));
        int32_t poll_result = 0;
        try {
            poll_result = zmq::poll(&poll_item, 1, std::min(remaining, INTERRUPTION_CHECK_INTERVAL));
        } catch (const zmq::error_t& error) {
            // A signal is no answer from the server: poll again without counting it, for
            // the rest of the same poll's time, so that steady signals cannot stretch the wait.
            if (error.num() == EINTR) {
                continue;
            }
            write_trace("send_request", "zmq::poll exception. " + to_string_zmq_error(error.num()));
            throw;
        }
        // cppzmq throws instead of returning -1, so a non-zero result means events. A zero ends
        // the loop only when this slice ran to the deadline.
        if (poll_result != 0 || remaining <= INTERRUPTION_CHECK_INTERVAL) {
            return poll_result;
        }
    }
}

bool RequestBroker::is_interrupted() const {
    return m_interruption && m_interruption->is_signalled();
}

void RequestBroker::throw_if_interrupted(const char* what, const std::string& request_name) const {
    if (is_interrupted()) {
        const std::string text = what + request_name;
        write_trace("send_request", text);
        throw TimeoutError(text);
    }
}

void RequestBroker::fetch_and_validate_reply(const std::string& request_name, Message& reply) {
    auto trace = create_hftrace("fetch_and_validate_reply");
    trace.message([&request_name] { return request_name; });

    zmq::message_t frame;
    // The poll has reported the reply ready, so this never waits.
    if (!m_socket->recv(frame, zmq::recv_flags::dontwait)) {
        const int error_number = zmq_errno();
        write_trace("fetch_and_validate_reply", "Client zmq_msg_recv failed. " + to_string_zmq_error(error_number));
        throw std::system_error(error_number, std::system_category(), "Client zmq_msg_recv failed");
    }
    // The pool, created with REPLY_COPIES_KEPT buffers, supplies the aligned copy when the reply's
    // bytes are not 16-byte aligned.
    parse_reply(request_name, std::move(frame), reply, m_reply_copies.get());
    trace.message([&reply] { return message_type_as_string(reply.get_type()); });
    check_reply(request_name, reply);
}

// Handles a frame received elsewhere with the same parsing and screening, but without the broker's
// pool.
void RequestBroker::read_reply(const std::string& request_name, zmq::message_t&& frame, Message& reply) {
    parse_reply(request_name, std::move(frame), reply, nullptr);
    check_reply(request_name, reply);
}

void RequestBroker::parse_reply(const std::string& request_name, zmq::message_t&& frame, Message& reply,
                                BufferPool* copy_pool) {
    // If construction throws, the assignment never happens and reply keeps its old content. Short
    // frames and foreign identifiers do not throw here; check_reply catches them instead.
    try {
        reply = Message(std::move(frame), copy_pool);
    } catch (const std::exception& error) {
        const std::string text = "Error parsing reply from server for request: " + request_name + ". " + error.what();
        write_trace("fetch_and_validate_reply", text);
        throw BadReply(text);
    }
}

// Rejects only replies no caller can use: an unknown client, an uninterpretable frame and a
// refused request. Every other kind is left for the caller to judge.
void RequestBroker::check_reply(const std::string& request_name, const Message& reply) {
    switch (reply.get_type()) {
        case MessageType::CLIENT_NOT_RECOGNISED: {
            const std::string text = "Received CLIENT_NOT_RECOGNISED from server. Treating as a server restart.";
            write_trace("fetch_and_validate_reply", text);
            COMMON_LOG(common::logging::info) << text;
            throw TimeoutError(text);
        }
        case MessageType::UNSET:
        case MessageType::INVALID_PROTOCOL: {
            const std::string text = "Could not interpret message from server for request: " + request_name +
                                     ". Reply: " + message_type_as_string(reply.get_type());
            write_trace("fetch_and_validate_reply", text);
            throw BadReply(text);
        }
        case MessageType::BAD_REQUEST: {
            // BAD_REQUEST exists only in the simple reply table, so this reply's content is
            // SimpleReplyData. The reason text is optional, and an absent one adds nothing.
            const auto* reason = reply.get_message_data()->content_as_SimpleReplyData()->text();
            const std::string text =
                    "Bad request message: " + request_name + ". " + (reason != nullptr ? reason->str() : "");
            write_trace("fetch_and_validate_reply", text);
            throw BadRequest(text);
        }
        default:
            // Whether this is the expected answer is the caller's decision.
            return;
    }
}

void RequestBroker::do_ping_server(const std::string& client_id) {
    auto trace = create_hftrace("do_ping_server");
    Message request(MessageType::HEARTBEAT_PING, client_id, 0, "");
    Message reply;
    send_request(request, reply);
    // Kinds rejected by check_reply never reach this point. Any kind other than HEARTBEAT_ECHO is
    // named in an InvalidResponse.
    if (reply.get_type() == MessageType::HEARTBEAT_ECHO) {
        return;
    }
    const std::string reply_name = message_type_as_string(reply.get_type());
    write_trace("do_ping_server", "invalid response: " + reply_name);
    throw InvalidResponse("invalid response from server, expected: HEARTBEAT_ECHO, received: " + reply_name);
}

void RequestBroker::ping_server_if_quiet(const std::string& client_id) {
    // A ping is itself a send, so it moves m_last_send_time forward and restarts the quiet period.
    if (is_line_quiet(steady_now_ns(), m_last_send_time)) {
        do_ping_server(client_id);
    }
}

}  // namespace ipc_tools
