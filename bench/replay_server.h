#pragma once

// A basecall server for the end-to-end benchmarks that answers at once.

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <zmq.hpp>

#include "ipc_tools/message.h"
#include "testing/handshake_service.h"

namespace bench {

/**
 * Answers the handshake, the queries and heartbeat pings as the test basecall
 * server does, and returns called reads without calling them: for each shape
 * of send unit (a batch of reads of given lengths, or one read in a given
 * number of raw blocks) it builds once the replies the test server gives for
 * synthetic reads of that shape, and from then on replays them with the read
 * tags of the reads received. So a client's figures against it measure the
 * client and the transport, which the raw ZeroMQ loop measures alone.
 *
 * Meant for one client at a time streaming reads of few shapes: each new
 * shape costs a test-server call of its reads. Reads are returned in the
 * order their units were completed.
 */
class ReplayServer {
public:
    /// Binds to @p endpoint ("ipc://<path>" or "tcp://host:port").
    explicit ReplayServer(const std::string& endpoint);

    /// What a client connects to: "host:port" for TCP, else the endpoint.
    std::string address() const;

    /// Serves requests one at a time until @p stop, asked every 100 ms and
    /// between requests, returns true.
    void serve(const std::function<bool()>& stop);

private:
    /// The reply frames of one shape of unit, and where each holds the read
    /// tag of each read it returns.
    struct ReplyTemplate {
        std::vector<std::vector<uint8_t>> frames;
        std::vector<std::vector<size_t>> read_tag_offsets;
    };
    /// A received unit whose called reads have not all been returned.
    struct CalledUnit {
        const ReplyTemplate* replies = nullptr;
        std::vector<uint32_t> read_tags;
        size_t next_frame = 0;
    };

    zmq::message_t reply_to(zmq::message_t&& frame);
    /// The reply to a request of the read exchange; nothing for any other request.
    std::optional<zmq::message_t> read_exchange_reply(ipc_tools::MessageType type, const zorvan_ipc::MessageData* data);
    ipc_tools::Message take_batch(const zorvan_ipc::ReadBatchData& batch);
    ipc_tools::Message take_raw_block(const zorvan_ipc::ReadBlockData& block);
    zmq::message_t next_called_frame();

    const ReplyTemplate& batch_replies(const std::vector<uint32_t>& durations);
    const ReplyTemplate& raw_block_replies(uint32_t duration, uint32_t block_size);

    zmq::context_t m_context{1};
    zmq::socket_t m_socket{m_context, zmq::socket_type::rep};
    std::string m_endpoint;
    test_server::HandshakeService m_handshake;
    std::map<std::vector<uint32_t>, ReplyTemplate> m_batch_replies;
    std::map<std::pair<uint32_t, uint32_t>, ReplyTemplate> m_raw_block_replies;
    /// The raw-block unit whose last block has not arrived.
    CalledUnit m_arriving;
    /// Units received in full, oldest first.
    std::deque<CalledUnit> m_called_units;
};

}  // namespace bench
