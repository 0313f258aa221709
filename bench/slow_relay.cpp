#include "bench/slow_relay.h"

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <utility>
#include <vector>

#include <zmq_addon.hpp>

#include "ipc_tools/message.h"

namespace bench {

namespace {

using ipc_tools::Message;
using ipc_tools::MessageType;

constexpr std::chrono::milliseconds STOP_CHECK_INTERVAL{10};
// Far longer than the test server takes to answer anything the relay passes on.
constexpr std::chrono::seconds SERVER_REPLY_LIMIT{30};

/// Polls @p socket for a message until @p limit passes or @p stop is set.
bool wait_readable(zmq::socket_t& socket, std::chrono::milliseconds limit, const std::atomic<bool>& stop) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!stop && std::chrono::steady_clock::now() < deadline) {
        zmq_pollitem_t item{socket.handle(), 0, ZMQ_POLLIN, 0};
        try {
            zmq::poll(&item, 1, STOP_CHECK_INTERVAL);
        } catch (const zmq::error_t& error) {
            if (error.num() != EINTR) {
                throw;
            }
        }
        if ((item.revents & ZMQ_POLLIN) != 0) {
            return true;
        }
    }
    return false;
}

}  // namespace

SlowRelay::SlowRelay(const std::string& server_endpoint, std::map<MessageType, std::chrono::milliseconds> delays)
        : m_context(1), m_front(m_context, zmq::socket_type::router), m_back(m_context, zmq::socket_type::dealer),
          m_delays(std::move(delays)) {
    m_front.set(zmq::sockopt::linger, 0);
    m_back.set(zmq::sockopt::linger, 0);
    m_front.bind("tcp://127.0.0.1:*");
    const std::string endpoint = m_front.get(zmq::sockopt::last_endpoint);
    m_address = endpoint.substr(endpoint.find("://") + 3);
    m_back.connect(server_endpoint);
    m_thread = std::thread(&SlowRelay::serve, this);
}

SlowRelay::~SlowRelay() {
    m_stop = true;
    m_thread.join();
}

std::string SlowRelay::address() const {
    return m_address;
}

uint64_t SlowRelay::answered(MessageType type) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto found = m_answered.find(type);
    return found == m_answered.end() ? 0 : found->second;
}

void SlowRelay::serve() {
    while (!m_stop) {
        if (wait_readable(m_front, STOP_CHECK_INTERVAL, m_stop)) {
            relay_one_request();
        }
    }
}

void SlowRelay::relay_one_request() {
    // A request socket's message reaches a router as: peer identity, empty delimiter, payload.
    std::vector<zmq::message_t> parts;
    if (!zmq::recv_multipart(m_front, std::back_inserter(parts), zmq::recv_flags::dontwait) || parts.size() != 3) {
        return;
    }
    Message request(std::move(parts[2]));
    const MessageType type = request.get_type();
    zmq::message_t payload;
    request.transfer_to_zmq(payload);

    const auto delay = m_delays.find(type);
    if (delay != m_delays.end() && !sleep_unless_stopped(delay->second)) {
        return;
    }
    // The dealer's messages reach the server as from a request socket of its own.
    m_back.send(zmq::message_t(), zmq::send_flags::sndmore);
    m_back.send(payload, zmq::send_flags::none);
    std::vector<zmq::message_t> reply;
    if (!wait_readable(m_back, SERVER_REPLY_LIMIT, m_stop) ||
        !zmq::recv_multipart(m_back, std::back_inserter(reply), zmq::recv_flags::dontwait) || reply.size() != 2) {
        return;
    }
    // A router drops a reply to a client that has gone, as a server's socket does.
    m_front.send(parts[0], zmq::send_flags::sndmore);
    m_front.send(zmq::message_t(), zmq::send_flags::sndmore);
    m_front.send(reply[1], zmq::send_flags::none);
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_answered[type];
}

bool SlowRelay::sleep_unless_stopped(std::chrono::milliseconds delay) const {
    const auto until = std::chrono::steady_clock::now() + delay;
    while (!m_stop) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= until) {
            return true;
        }
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(until - now, STOP_CHECK_INTERVAL));
    }
    return false;
}

}  // namespace bench
