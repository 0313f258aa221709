/*
 * Measures the byte sizes of the frames that one send unit of a workload exchanges with the
 * basecall server. It builds synthetic reads and calls them as the test server does. It then
 * serialises each client request and its server reply and records the two sizes as an Exchange. A
 * unit of several reads goes as one batch plus one pull. A single read goes as raw blocks, each
 * accepted, followed by one pull per called block.
 */
#include "bench/workloads.h"

#include <memory>
#include <utility>

#include "bench/called_read_fixture.h"
#include "testing/called_replies.h"
#include "testing/reads.h"
#include "trellan/send_units.h"

namespace bench {

namespace {

using ipc_tools::Message;
using ipc_tools::MessageType;

// The identifier the test basecall server gives its first client.
const std::string CONNECTION_ID = "client-1";

// The message is taken by value and moved into a ZeroMQ frame, so the count is the serialised wire
// size and the caller's copy is consumed.
size_t frame_size(Message message) {
    zmq::message_t frame;
    message.transfer_to_zmq(frame);
    return frame.size();
}

}  // namespace

std::vector<Exchange> unit_exchanges(const Workload& workload) {
    std::vector<trellan::ReadRecord> reads;
    std::vector<test_server::CalledRead> called;
    for (size_t tag = 1; tag <= workload.reads_per_unit; ++tag) {
        reads.push_back(std::make_unique<interfaces::ReadHolder>(testkit::synthetic_read(tag, workload.read_samples)));
        called.push_back(call_like_test_server(*reads.back(), BLOCK_SIZE, {}));
    }
    const size_t pull_request = frame_size(Message(MessageType::GET_FIRST_CALLED_BLOCK, CONNECTION_ID, 0, ""));

    std::vector<Exchange> exchanges;
    // With SHORT_READS, 256000 / 4000 gives 64 reads, so the unit is just two exchanges: the batch
    // with its acceptance, then one pull with the completed batch.
    if (workload.reads_per_unit > 1) {
        exchanges.push_back({frame_size(trellan::create_reads_message(reads, CONNECTION_ID)),
                             frame_size(Message(MessageType::BATCH_ACCEPTED, "", 0, ""))});
        exchanges.push_back({pull_request, frame_size(test_server::completed_batch_reply(called, false))});
        return exchanges;
    }
    const size_t accepted = frame_size(Message(MessageType::RAW_BLOCK_ACCEPTED, "", 0, ""));
    for (auto& block : trellan::create_read_messages(*reads.front(), BLOCK_SIZE, CONNECTION_ID)) {
        exchanges.push_back({frame_size(std::move(block)), accepted});
    }
    const test_server::CalledRead& read = called.front();
    exchanges.push_back({pull_request, frame_size(test_server::called_block_reply(read, 0, false))});
    const auto read_tag = static_cast<uint32_t>(reads.front()->read_tag);
    // Block 0 arrived with the first pull, so each later called block costs one more request
    // naming the read's tag.
    for (size_t block = 1; block < read.blocks.size(); ++block) {
        exchanges.push_back({frame_size(Message(MessageType::GET_NEXT_CALLED_BLOCK, CONNECTION_ID, read_tag, "")),
                             frame_size(test_server::called_block_reply(read, block, false))});
    }
    return exchanges;
}

}  // namespace bench
