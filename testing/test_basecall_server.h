#pragma once

// A stand-in basecall server for tests, benchmarks and demos: speaks the wire
// schema over a ZeroMQ socket of its own, records what it receives and answers
// as its rules say.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <zmq.hpp>

#include "testing/handshake_service.h"
#include "testing/read_service.h"
#include "testing/recorded_request.h"
#include "testing/reply_rules.h"
#include "testing/server_catalogue.h"

namespace test_server {

struct ServerOptions {
    /// Where to bind: "tcp://127.0.0.1:*" picks a free loopback port; "ipc://<path>"
    /// also works. "inproc://" is refused: every client has a ZeroMQ context of its own.
    std::string endpoint = "tcp://127.0.0.1:*";
    /// The server stops by itself this long after it started.
    std::chrono::milliseconds lifetime{60'000};
    /// Off for long runs (benchmarks), where the records would only grow.
    bool record_requests = true;
    /// What the handshake and the one-shot queries find on offer.
    ServerCatalogue catalogue;
    /// CONNECT hands out this prefix followed by a count from 1 as client
    /// identifiers. A server started in place of one that died takes another
    /// prefix: a real server's identifiers do not repeat across restarts.
    std::string client_id_prefix = "client-";
    /// Answer the read-exchange requests of a client this server never
    /// registered with CLIENT_NOT_RECOGNISED, as a restarted server does. Off
    /// by default, so that tests can drive the exchange under an identifier
    /// of their own without a handshake.
    bool refuse_unknown_clients = false;
};

/**
 * Serves requests one at a time on a thread of its own, from construction
 * until stop(), destruction or the end of its lifetime, whichever comes first;
 * then its socket is closed.
 *
 * Clients talk to it with request sockets. A silent reply leaves that
 * client's socket waiting while the server goes on serving others.
 * A forgotten client is answered CLIENT_NOT_RECOGNISED from then on; the
 * placeholder identifiers "" and "0" name no client and are never remembered.
 * With ServerOptions::refuse_unknown_clients, so is every read-exchange
 * request of a client that never registered with this server.
 *
 * All public operations are thread-safe.
 */
class TestBasecallServer {
public:
    /// Binds and starts serving.
    /// @throws std::invalid_argument for an "inproc://" endpoint
    /// @throws zmq::error_t when the endpoint cannot be bound
    explicit TestBasecallServer(ServerOptions options = {});
    ~TestBasecallServer();

    TestBasecallServer(const TestBasecallServer&) = delete;
    TestBasecallServer& operator=(const TestBasecallServer&) = delete;

    /// The bound endpoint, e.g. "tcp://127.0.0.1:40123".
    const std::string& endpoint() const;
    /// The server address as a client of this library gives it: "127.0.0.1:40123",
    /// or the "ipc://" endpoint unchanged.
    std::string address() const;

    /// Answers the next @p times requests of type @p request with @p behaviour,
    /// after the rules added before it for that type have run out.
    void add_rule(ipc_tools::MessageType request, Behaviour behaviour, uint32_t times = every_time);

    /// Every request received so far, in order.
    std::vector<RecordedRequest> requests() const;
    /// The requests received so far of type @p type, in order.
    std::vector<RecordedRequest> requests(ipc_tools::MessageType type) const;
    /// The type names of the requests received so far, in order, leaving out
    /// heartbeat pings (whose timing depends on the clock).
    std::vector<std::string> request_names() const;
    /// The read tags of the reads sent so far (first raw blocks and batches),
    /// in order; only those of client @p client_id when it is not empty.
    std::vector<uint32_t> read_tags_sent(const std::string& client_id = "") const;
    /// Waits until at least @p count requests are recorded; false on time-out.
    bool wait_for_requests(size_t count, std::chrono::milliseconds timeout) const;

    /// Asks the server to stop; returns at once.
    void stop();
    /// Waits until the server has stopped; false on time-out.
    bool wait_until_stopped(std::chrono::milliseconds timeout) const;

private:
    void serve(std::chrono::steady_clock::time_point deadline);
    void serve_one_request();
    void send_reply(zmq::message_t& peer, zmq::message_t&& frame);

    zmq::context_t m_context;
    zmq::socket_t m_socket;  // used only by the serving thread once it runs
    std::string m_endpoint;
    bool m_record_requests;
    bool m_refuse_unknown_clients;

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    ReplyRules m_rules;
    std::vector<RecordedRequest> m_requests;
    bool m_stopped = false;

    std::atomic<bool> m_stop_requested{false};
    std::set<std::string> m_forgotten_clients;  // serving thread only
    HandshakeService m_handshake;               // serving thread only
    ReadService m_reads;                        // serving thread only
    std::thread m_thread;                       // last, so that it starts with every member in place
};

}  // namespace test_server
