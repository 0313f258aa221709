#pragma once

// A server that answers slowly: a relay in front of a basecall server that
// holds requests of chosen types for a while before passing them on, so that
// the waits a client documents can be timed.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include <zmq.hpp>

#include "ipc_tools/message_type.h"

namespace bench {

/**
 * Binds a loopback port of its own and serves its clients' requests one at a
 * time on a thread of its own, from construction to destruction: each request
 * is held for its type's delay (types without one pass at once), then sent to
 * the server, whose reply goes back to the client. Meant for one client
 * with one request in flight at a time, as the library's clients are.
 */
class SlowRelay {
public:
    /// @throws zmq::error_t when the port cannot be bound
    SlowRelay(const std::string& server_endpoint, std::map<ipc_tools::MessageType, std::chrono::milliseconds> delays);
    ~SlowRelay();

    SlowRelay(const SlowRelay&) = delete;
    SlowRelay& operator=(const SlowRelay&) = delete;

    /// What a client connects to: "127.0.0.1:<port>".
    std::string address() const;

    /// Requests of @p type answered so far.
    uint64_t answered(ipc_tools::MessageType type) const;

private:
    void serve();
    void relay_one_request();
    /// Sleeps @p delay unless the relay is stopped first; false when stopped.
    bool sleep_unless_stopped(std::chrono::milliseconds delay) const;

    zmq::context_t m_context;
    zmq::socket_t m_front;  // the clients' side
    zmq::socket_t m_back;   // the server's side
    std::string m_address;
    const std::map<ipc_tools::MessageType, std::chrono::milliseconds> m_delays;

    mutable std::mutex m_mutex;
    std::map<ipc_tools::MessageType, uint64_t> m_answered;

    std::atomic<bool> m_stop{false};
    std::thread m_thread;  // last, so that it starts with every member in place
};

}  // namespace bench
