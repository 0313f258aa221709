/*
 * Keeps each client's reads in three stages, keyed by the client id of the recorded request: reads
 * still arriving, a queue of completed units in completion order, and reads whose later called
 * blocks are still to be fetched. A read is called when its last block is taken, using the
 * registration passed with that request. It leaves the queue on GET_FIRST_CALLED_BLOCK.
 */
#include "testing/read_service.h"

#include <utility>

#include "testing/called_replies.h"
#include "testing/recorded_request.h"

namespace test_server {

using ipc_tools::Message;
using ipc_tools::MessageType;

namespace {

// The size is recorded before raw_data is moved out, and first_block is moved last, so it keeps
// the read's fields but none of its samples.
ReceivedRead start_read(RecordedBlock&& block) {
    ReceivedRead read;
    read.block_sizes.push_back(block.raw_data.size());
    read.samples = std::move(block.raw_data);
    read.first_block = std::move(block);
    return read;
}

bool is_last_block(const RecordedBlock& block) {
    // Also true when block_index is past block_count, or when block_count is 0.
    return block.block_index + 1 >= block.block_count;
}

}  // namespace

bool ReadService::serves(MessageType type) {
    switch (type) {
        case MessageType::PASS_FIRST_RAW_BLOCK:
        case MessageType::PASS_NEXT_RAW_BLOCK:
        case MessageType::PASS_READ_BATCH:
        case MessageType::GET_FIRST_CALLED_BLOCK:
        case MessageType::GET_NEXT_CALLED_BLOCK:
        case MessageType::NO_MORE_DATA:
            return true;
        default:
            return false;
    }
}

std::optional<Message> ReadService::reply_to(const Message& request, const ipc_tools::ConnectionInfo& registration) {
    if (!serves(request.get_type())) {
        return std::nullopt;
    }
    if (request.get_type() == MessageType::NO_MORE_DATA) {
        // NO_MORE_DATA is answered before the request is recorded, so it creates no client entry.
        return Message(MessageType::SUCCESS, "", 0, "");
    }
    RecordedRequest recorded = record_request(request);
    // operator[] creates an empty entry for a client seen for the first time.
    ClientReads& client = m_clients[recorded.client_id];
    switch (recorded.type) {
        case MessageType::PASS_READ_BATCH:
            return take_batch(client, std::move(recorded.blocks), registration);
        case MessageType::GET_FIRST_CALLED_BLOCK:
            return return_first(client, recorded.value == 1);
        case MessageType::GET_NEXT_CALLED_BLOCK:
            return return_next(client, recorded.value);
        default:
            return take_raw_block(client, std::move(recorded.blocks.at(0)), registration);
    }
}

void ReadService::lose_reads(const std::string& client_id) {
    m_clients.erase(client_id);
}

std::optional<uint32_t> ReadService::held_read_tag(const std::string& client_id) const {
    const auto client = m_clients.find(client_id);
    if (client == m_clients.end()) {
        return std::nullopt;
    }
    for (const CompletedUnit& unit : client->second.completed) {
        if (!unit.reads.empty()) {
            return unit.reads.front().received.first_block.read_tag;
        }
    }
    if (!client->second.arriving.empty()) {
        // The map's first entry has the smallest (read tag, sub tag) pair, which is not
        // necessarily the read that began arriving first.
        return client->second.arriving.begin()->first.first;
    }
    return std::nullopt;
}

Message ReadService::take_raw_block(ClientReads& client, RecordedBlock&& block,
                                    const ipc_tools::ConnectionInfo& registration) {
    const std::pair<uint32_t, uint32_t> tags{block.read_tag, block.sub_tag};
    const bool last_block = is_last_block(block);
    if (block.block_index == 0) {
        // A block 0 starts the read afresh, replacing any read still arriving under the same tags.
        client.arriving[tags] = start_read(std::move(block));
    } else {
        const auto arriving = client.arriving.find(tags);
        // block_sizes holds one entry per block received, so the next index must equal its size:
        // after blocks 0 and 1, only block 2 is accepted.
        if (arriving == client.arriving.end() || arriving->second.block_sizes.size() != block.block_index) {
            return Message(MessageType::BAD_REQUEST, "", 0,
                           "Unexpected block " + std::to_string(block.block_index) + " of read " +
                                   std::to_string(block.read_tag));
        }
        ReceivedRead& read = arriving->second;
        read.samples.insert(read.samples.end(), block.raw_data.begin(), block.raw_data.end());
        read.block_sizes.push_back(block.raw_data.size());
    }
    if (last_block) {
        // Looked up again because both branches leave the read in arriving. A read sent as one
        // block is called as soon as that block arrives.
        const auto arriving = client.arriving.find(tags);
        CompletedUnit unit;
        unit.reads.push_back(call_read(std::move(arriving->second), registration));
        client.arriving.erase(arriving);
        client.completed.push_back(std::move(unit));
    }
    return Message(MessageType::RAW_BLOCK_ACCEPTED, "", 0, "");
}

Message ReadService::take_batch(ClientReads& client, std::vector<RecordedBlock>&& blocks,
                                const ipc_tools::ConnectionInfo& registration) {
    CompletedUnit unit;
    unit.batch = true;
    for (RecordedBlock& block : blocks) {
        // Each block of a batch is a whole read, called at once with no arriving stage.
        unit.reads.push_back(call_read(start_read(std::move(block)), registration));
    }
    client.completed.push_back(std::move(unit));
    return Message(MessageType::BATCH_ACCEPTED, "", 0, "");
}

Message ReadService::return_first(ClientReads& client, bool with_moves) {
    if (client.completed.empty()) {
        return Message(MessageType::NONE_PENDING, "", 0, "");
    }
    CompletedUnit unit = std::move(client.completed.front());
    client.completed.pop_front();
    if (unit.batch) {
        return completed_batch_reply(unit.reads, with_moves);
    }
    CalledRead& read = unit.reads.front();
    Message reply = called_block_reply(read, 0, with_moves);
    if (read.blocks.size() > 1) {
        const uint32_t read_tag = read.received.first_block.read_tag;
        // Only reads sent in more than one block wait here. They are keyed by read tag alone and
        // keep the first request's move choice for their later blocks.
        client.returning[read_tag] = ReturningRead{std::move(read), 1, with_moves};
    }
    return reply;
}

Message ReadService::return_next(ClientReads& client, uint32_t read_tag) {
    const auto returning = client.returning.find(read_tag);
    if (returning == client.returning.end()) {
        return Message(MessageType::BAD_REQUEST, "", 0, "No further called block for read " + std::to_string(read_tag));
    }
    ReturningRead& state = returning->second;
    Message reply = called_block_reply(state.read, state.next_block, state.with_moves);
    // The entry is erased once its last block has gone out, so a further request for that tag gets
    // BAD_REQUEST.
    if (++state.next_block == state.read.blocks.size()) {
        client.returning.erase(returning);
    }
    return reply;
}

}  // namespace test_server
