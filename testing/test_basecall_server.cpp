/*
 * A test server on a ZeroMQ router socket, bound in the constructor and served by one background
 * thread until `stop()` or the lifetime deadline. For each request, the serving thread chooses a
 * behaviour from the rules and records the request, both under `m_mutex`, then answers. A normal
 * answer is tried from the handshake service, then the read service, then `normal_reply`. Test
 * threads add rules and read records under the same mutex. `m_changed` wakes their waits when a
 * request is recorded or serving ends. Only the serving thread touches the forgotten-client set,
 * the socket after construction, and the two services.
 */
#include "testing/test_basecall_server.h"

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <stdexcept>

#include <zmq_addon.hpp>

#include "testing/normal_replies.h"

namespace test_server {

using ipc_tools::Message;
using ipc_tools::MessageType;

namespace {

// How often the serving loop looks at its stop flag and deadline.
constexpr std::chrono::milliseconds poll_interval{10};

// Requests without a usable id are never put in the forgotten set, so forgetting them cannot
// shadow every later id-less request.
bool names_no_client(const std::string& client_id) {
    return client_id.empty() || client_id == "0";
}

// An unreadable request, or one without a client id, gives "".
std::string client_id_of(const Message& request) {
    if (request.empty()) {
        return {};
    }
    const auto* client_id = request.get_message_data()->client_id();
    return client_id != nullptr ? client_id->str() : std::string();
}

}  // namespace

TestBasecallServer::TestBasecallServer(ServerOptions options)
        : m_context(1), m_socket(m_context, zmq::socket_type::router), m_record_requests(options.record_requests),
          m_refuse_unknown_clients(options.refuse_unknown_clients),
          m_handshake(options.catalogue, options.client_id_prefix) {
    if (options.endpoint.compare(0, 9, "inproc://") == 0) {
        throw std::invalid_argument("The test server cannot serve inproc:// endpoints: " + options.endpoint);
    }
    // Linger 0 lets `close()` discard unsent replies instead of blocking the serving thread's
    // shutdown.
    m_socket.set(zmq::sockopt::linger, 0);
    m_socket.bind(options.endpoint);
    m_endpoint = m_socket.get(zmq::sockopt::last_endpoint);
    // The thread starts only after the socket is bound and every member is set; the deadline
    // counts from construction.
    m_thread = std::thread(&TestBasecallServer::serve, this, std::chrono::steady_clock::now() + options.lifetime);
}

TestBasecallServer::~TestBasecallServer() {
    stop();
    // The loop sees the stop flag within about one poll interval, so this join returns quickly.
    m_thread.join();
}

const std::string& TestBasecallServer::endpoint() const {
    return m_endpoint;
}

std::string TestBasecallServer::address() const {
    const std::string tcp_scheme = "tcp://";
    if (m_endpoint.compare(0, tcp_scheme.size(), tcp_scheme) == 0) {
        return m_endpoint.substr(tcp_scheme.size());
    }
    return m_endpoint;
}

void TestBasecallServer::add_rule(MessageType request, Behaviour behaviour, uint32_t times) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_rules.add(request, std::move(behaviour), times);
}

std::vector<RecordedRequest> TestBasecallServer::requests() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_requests;
}

std::vector<RecordedRequest> TestBasecallServer::requests(ipc_tools::MessageType type) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<RecordedRequest> found;
    std::copy_if(m_requests.begin(), m_requests.end(), std::back_inserter(found),
                 [type](const RecordedRequest& request) { return request.type == type; });
    return found;
}

// The queries below read the records in place: copying every request's
// samples on each poll of a waiting test would hold the server up.
std::vector<std::string> TestBasecallServer::request_names() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<std::string> names;
    for (const auto& request : m_requests) {
        if (request.type != ipc_tools::MessageType::HEARTBEAT_PING) {
            names.push_back(ipc_tools::message_type_as_string(request.type));
        }
    }
    return names;
}

std::vector<uint32_t> TestBasecallServer::read_tags_sent(const std::string& client_id) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<uint32_t> tags;
    for (const auto& request : m_requests) {
        const bool sends_reads = request.type == ipc_tools::MessageType::PASS_FIRST_RAW_BLOCK ||
                                 request.type == ipc_tools::MessageType::PASS_READ_BATCH;
        // An empty `client_id` collects the tags of all clients.
        if (sends_reads && (client_id.empty() || request.client_id == client_id)) {
            for (const auto& block : request.blocks) {
                tags.push_back(block.read_tag);
            }
        }
    }
    return tags;
}

bool TestBasecallServer::wait_for_requests(size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(m_mutex);
    // Counts all recorded requests, heartbeats included; without request recording it can only
    // time out and return false.
    return m_changed.wait_for(lock, timeout, [&] { return m_requests.size() >= count; });
}

void TestBasecallServer::stop() {
    m_stop_requested = true;
}

bool TestBasecallServer::wait_until_stopped(std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, timeout, [&] { return m_stopped; });
}

void TestBasecallServer::serve(std::chrono::steady_clock::time_point deadline) {
    // Each pass waits at most `poll_interval`, so the stop flag and the deadline are checked at
    // least every 10 ms.
    while (!m_stop_requested && std::chrono::steady_clock::now() < deadline) {
        zmq_pollitem_t item{m_socket.handle(), 0, ZMQ_POLLIN, 0};
        try {
            zmq::poll(&item, 1, poll_interval);
        } catch (const zmq::error_t& error) {
            // An interrupted poll is retried; any other error ends serving, still closing the
            // socket and marking the server stopped.
            if (error.num() == EINTR) {
                continue;
            }
            break;
        }
        if ((item.revents & ZMQ_POLLIN) != 0) {
            serve_one_request();
        }
    }
    // Clients must find nobody listening once the server has stopped.
    m_socket.close();
    // `m_stopped` is set under the lock, so `wait_until_stopped` cannot miss the notification.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_stopped = true;
    m_changed.notify_all();
}

void TestBasecallServer::serve_one_request() {
    // A request socket's message reaches a router as: peer identity, empty delimiter, payload.
    std::vector<zmq::message_t> parts;
    // `dontwait`, because poll already reported input; if nothing is there, the pass simply ends.
    if (!zmq::recv_multipart(m_socket, std::back_inserter(parts), zmq::recv_flags::dontwait)) {
        return;
    }
    // Any other shape, such as a sender that adds no empty delimiter, is dropped unanswered.
    if (parts.size() != 3 || parts[1].size() != 0) {
        return;
    }

    Message request;
    try {
        request = Message(std::move(parts[2]));
    } catch (const std::exception&) {
        // A frame that fails verification is recorded and answered as UNSET.
    }
    const std::string client_id = client_id_of(request);
    // Read without the lock, since only this thread uses the set.
    const bool forgotten = m_forgotten_clients.count(client_id) > 0;

    // A forgotten client stays forgotten, whatever the rules say.
    Behaviour behaviour = Behaviour::forget_client();
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!forgotten) {
            // Rules are used up even when recording is off. An unreadable frame looks up the rules
            // for UNSET.
            behaviour = m_rules.next(request.get_type());
        }
        if (m_record_requests) {
            m_requests.push_back(record_request(request));
            m_changed.notify_all();
        }
    }

    zmq::message_t frame;
    switch (behaviour.kind) {
        case BehaviourKind::silent:
            return;
        case BehaviourKind::normal: {
            // The handshake service answers first, then the read service, and `normal_reply` only
            // when neither does.
            std::optional<Message> reply = m_handshake.reply_to(request);
            if (!reply && m_refuse_unknown_clients && ReadService::serves(request.get_type()) &&
                !m_handshake.is_registered(client_id)) {
                // A restarted server knows nothing of the clients of the one before it.
                reply = Message(MessageType::CLIENT_NOT_RECOGNISED, "", 0, "");
            }
            if (!reply) {
                reply = m_reads.reply_to(request, m_handshake.registration_of(client_id));
            }
            if (!reply) {
                reply = normal_reply(request);
            }
            reply->transfer_to_zmq(frame);
            break;
        }
        case BehaviourKind::reply:
            Message(behaviour.reply_type, "", 0, behaviour.text).transfer_to_zmq(frame);
            break;
        case BehaviourKind::forget_client: {
            // The refusal is sent even to an id-less client, which is then not remembered.
            if (!names_no_client(client_id)) {
                m_forgotten_clients.insert(client_id);
            }
            Message(MessageType::CLIENT_NOT_RECOGNISED, "", 0, "").transfer_to_zmq(frame);
            break;
        }
        case BehaviourKind::lose_reads:
            m_reads.lose_reads(client_id);
            // Value 1 tells the client its reads were lost, as `lose_reads` promises.
            Message(MessageType::NONE_PENDING, "", 1, "").transfer_to_zmq(frame);
            break;
        case BehaviourKind::raw_frame:
            frame = zmq::message_t(behaviour.frame.begin(), behaviour.frame.end());
            break;
        case BehaviourKind::forge_read: {
            // With no read held for the client, the maker is given tag 0.
            const std::vector<uint8_t> forged = behaviour.frame_for_read(m_reads.held_read_tag(client_id).value_or(0));
            frame = zmq::message_t(forged.begin(), forged.end());
            break;
        }
    }
    // Every behaviour except `silent` reaches here; a `forge_read` frame is sent even though the
    // server keeps the read.
    send_reply(parts[0], std::move(frame));
}

void TestBasecallServer::send_reply(zmq::message_t& peer, zmq::message_t&& frame) {
    // A router drops replies to peers that have gone; that is what a real server's clients see too.
    m_socket.send(peer, zmq::send_flags::sndmore);
    // The empty delimiter rebuilds the envelope the requesting socket expects before the payload.
    m_socket.send(zmq::message_t(), zmq::send_flags::sndmore);
    m_socket.send(frame, zmq::send_flags::none);
}

}  // namespace test_server
