#pragma once

// The engine's read exchange against a scripted peer, as the fuzz targets of
// called reads drive it: reads 7 and 8 are in flight, the input is the reply
// to GET_FIRST_CALLED_BLOCK (a called block or a completed batch) followed by
// the replies to each GET_NEXT_CALLED_BLOCK, and the exchange runs as on the
// engine's worker thread until the replies run out or every read is back.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include <zmq.hpp>

#include "frame_sequence.h"
#include "fuzz_check.h"
#include "ipc_tools/message.h"
#include "testing/reads.h"
#include "trellan/read_buffer.h"
#include "trellan/read_processing_protocol.h"
#include "trellan/request_broker_adapter.h"

namespace fuzz {

inline constexpr uint64_t READS_IN_FLIGHT[] = {7, 8};
// The peer always answers; a short time-out could only fail a slow run.
inline constexpr uint32_t EXCHANGE_TIMEOUT_MS = 60'000;

// Answers each request with the next frame of the current input and echoes
// heartbeat pings. With no frame left it sends an empty frame, which the
// client refuses as an unreadable reply.
class ScriptedPeer {
public:
    ScriptedPeer() : m_socket(m_context, zmq::socket_type::rep) {
        m_socket.bind("tcp://127.0.0.1:*");
        const std::string endpoint = m_socket.get(zmq::sockopt::last_endpoint);
        m_address = endpoint.substr(std::string_view("tcp://").size());
        m_thread = std::thread([this] { serve(); });
    }

    const std::string& address() const { return m_address; }

    void set_replies(std::deque<std::string_view> frames) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_replies = std::move(frames);
    }

private:
    void serve() {
        while (true) {
            zmq::message_t request;
            if (!m_socket.recv(request)) {
                continue;
            }
            m_socket.send(reply_to(ipc_tools::Message(std::move(request))), zmq::send_flags::none);
        }
    }

    zmq::message_t reply_to(const ipc_tools::Message& request) {
        if (request.get_type() == ipc_tools::MessageType::HEARTBEAT_PING) {
            zmq::message_t echo;
            ipc_tools::Message(ipc_tools::MessageType::HEARTBEAT_ECHO, "", 0, "").transfer_to_zmq(echo);
            return echo;
        }
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_replies.empty()) {
            return zmq::message_t();
        }
        const std::string_view frame = m_replies.front();
        m_replies.pop_front();
        return zmq::message_t(frame.data(), frame.size());
    }

    zmq::context_t m_context;
    zmq::socket_t m_socket;
    std::string m_address;
    std::mutex m_mutex;
    std::deque<std::string_view> m_replies;
    std::thread m_thread;
};

// One peer and one connection for the whole run. Never destroyed: the peer's
// thread waits in recv() until the process ends.
struct ExchangeSession {
    ScriptedPeer peer;
    trellan::RequestBrokerAdapter adapter;

    ExchangeSession() {
        require(adapter.prepare_connection(peer.address(), EXCHANGE_TIMEOUT_MS), "the peer answers the first ping");
    }
};

/// Runs the exchange over the reply frames of the input at @p data with reads
/// 7 and 8 in flight, then hands back every read still in flight uncalled;
/// the reads are then in @p buffer's output queue.
inline void run_exchange(ExchangeSession& session, trellan::ReadBuffer& buffer, const uint8_t* data, size_t size) {
    const auto frames = split_frames(data, size);
    session.peer.set_replies({frames.begin(), frames.end()});

    buffer.set_max_input_queue_size(std::size(READS_IN_FLIGHT));
    for (const uint64_t tag : READS_IN_FLIGHT) {
        interfaces::ReadHolder read = testkit::engine_read(tag, testkit::ramp(1000));
        require(buffer.queue_read(read, 0) == trellan::QueueReadResult::taken, "the read is queued");
        buffer.reads_submitted();
    }

    // The exchange ends by itself on a failure (at the latest when the frames
    // run out); once every read is out of flight it would wait for more, so it
    // is stopped.
    trellan::ReadProcessingProtocol exchange;
    exchange.set_connection_id("fuzz-client");
    auto run = std::async(std::launch::async, [&] { return exchange.process_reads(&buffer, &session.adapter); });
    while (run.wait_for(std::chrono::microseconds(100)) != std::future_status::ready) {
        if (buffer.all_reads_processed()) {
            exchange.stop();
        }
    }
    run.get();
    // The frames point into the input, which ends with the fuzz call.
    session.peer.set_replies({});
    buffer.return_unfinished_reads();
}

/// Every read out of @p buffer after run_exchange(), checked to leave exactly
/// once: each read in flight once, each sub-read at most once, nothing else.
inline interfaces::ReadList take_each_read_once(trellan::ReadBuffer& buffer) {
    interfaces::ReadList out;
    buffer.get_reads_out(out);
    std::map<uint64_t, int> reads;
    std::set<std::pair<uint64_t, uint64_t>> sub_reads;
    for (const auto& read : out) {
        if (read->sub_tag == 0) {
            ++reads[read->read_tag];
        } else {
            require(sub_reads.emplace(read->read_tag, read->sub_tag).second, "a sub-read leaves at most once");
        }
    }
    for (const uint64_t tag : READS_IN_FLIGHT) {
        require(reads[tag] == 1, "each read leaves exactly once");
    }
    require(reads.size() == std::size(READS_IN_FLIGHT), "no read leaves that was not in flight");
    return out;
}

}  // namespace fuzz
