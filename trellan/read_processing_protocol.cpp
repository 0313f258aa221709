/*
 * Drives the client side of the read exchange: process_reads loops until stop() or a failed step,
 * each pass pushing the read buffer's front send unit, pulling one called result and, once,
 * sending NO_MORE_DATA. A single pulled read is unpacked, written and completed at once. A
 * completed batch is checked and its later blocks fetched at once, but its records stay in
 * m_batch_reads while m_batch_reply is non-empty. They are written and handed to the buffer by
 * send_request's callback, num_reads_in_flight or the end of process_reads. Failures go through
 * fail or copy_adapter_error, which set m_error_state and return false, so callers can return them
 * directly.
 */
#include "trellan/read_processing_protocol.h"

#include <algorithm>
#include <chrono>
#include <set>
#include <utility>

#include "common/contract.h"
#include "common/logger.h"
#include "ipc_tools/message.h"
#include "trellan/called_block_fetch.h"
#include "trellan/called_read_unpacking.h"

namespace trellan {

namespace {

using ipc_tools::Message;
using ipc_tools::MessageType;

// Shared by two failures of pull_completed_batch: a reply of the wrong batch type, and a block
// that fails to unpack without a time-out.
const char MALFORMED_BATCH[] = "Failed to pull from server, incorrectly formed read batch.";

// An idle connection is looked at this often (stop requests, heartbeats); a
// read queued in the meantime ends the wait at once.
constexpr std::chrono::milliseconds IDLE_POLL_INTERVAL{1};

// The read tag named in error texts: of a batch its first read, of raw blocks the read.
uint32_t first_read_tag(const std::vector<Message>& messages, bool is_batch) {
    const zorvan_ipc::MessageData* data = messages.front().get_message_data();
    if (is_batch) {
        const auto* batch = data->content_as_ReadBatchData();
        const auto* blocks = batch != nullptr ? batch->blocks() : nullptr;
        // Without batch content or blocks the tag is 0; the value only labels trace and error
        // texts.
        return blocks != nullptr && blocks->size() > 0 ? blocks->Get(0)->read_tag() : 0;
    }
    const auto* block = data->content_as_ReadBlockData();
    return block != nullptr ? block->read_tag() : 0;
}

}  // namespace

ReadProcessingProtocol::ReadProcessingProtocol() {
    auto trace = create_trace("ReadProcessingProtocol");
}

ReadProcessingProtocol::~ReadProcessingProtocol() {
    auto trace = create_trace("~ReadProcessingProtocol");
}

ErrorState ReadProcessingProtocol::process_reads(ReadBuffer* read_buffer, RequestBrokerAdapter* request_broker) {
    CONTRACT_CHECK(!m_connection_id.empty(), "process_reads requires valid connection id");
    CONTRACT_CHECK(request_broker != nullptr, "process_reads requires valid request_broker");
    CONTRACT_CHECK(read_buffer != nullptr, "process_reads requires valid read_buffer");
    auto trace = create_trace("process_reads");
    m_read_buffer = read_buffer;
    // Cleared so that an error from an earlier exchange on this object is not returned again.
    m_error_state = ErrorState{};
    // What an exchange left that ended by an exception was never written; its records are gone.
    discard_called_batch();

    while (!stop_requested()) {
        if (!request_broker->ping_server_if_quiet(m_connection_id)) {
            copy_adapter_error(*request_broker);
            break;
        }
        // num_reads_in_flight completes any waiting batch first, so reads it already returned are
        // not counted as still in flight.
        if (m_read_buffer->num_queued_reads() == 0 && num_reads_in_flight() == 0) {
            // Continuing rather than pushing makes the next pass recheck stop() and the heartbeat
            // first.
            m_read_buffer->wait_for_queued_reads(IDLE_POLL_INTERVAL);
            continue;
        }
        // A unit pushed in this pass can be pulled in the same pass, since the push comes first.
        if (m_read_buffer->num_queued_reads() != 0 && !push_into_server(request_broker)) {
            break;
        }
        if (num_reads_in_flight() != 0 && !pull_from_server(request_broker)) {
            break;
        }
        // m_no_more_data_sent keeps this to one send; set_no_more_data and set_connection_id clear
        // it, so a new connection is told again.
        if (m_read_buffer->num_queued_reads() == 0 && m_no_more_data && !m_no_more_data_sent &&
            !send_no_more_data(request_broker)) {
            break;
        }
    }
    // Runs after a break as well, so a batch pulled before the failure still reaches the buffer.
    complete_called_batch();
    trace.message(to_string(m_error_state));
    return m_error_state;
}

void ReadProcessingProtocol::stop() {
    auto trace = create_trace("stop");
    std::lock_guard<std::mutex> lock(m_mutex);
    // Checked only at the top of each pass, so a pass already running finishes its requests.
    m_stop = true;
}

bool ReadProcessingProtocol::keep_alive() const {
    return !stop_requested();
}

void ReadProcessingProtocol::set_connection_id(std::string connection_id) {
    write_trace("set_connection_id", connection_id);
    m_connection_id = std::move(connection_id);
    m_no_more_data_sent = false;
}

void ReadProcessingProtocol::set_enable_moves(bool enable_moves) {
    write_trace("set_enable_moves", enable_moves ? "1" : "0");
    m_enable_moves = enable_moves;
}

void ReadProcessingProtocol::set_no_more_data() {
    auto trace = create_trace("set_no_more_data");
    m_no_more_data = true;
    m_no_more_data_sent = false;
}

bool ReadProcessingProtocol::send_no_more_data(RequestBrokerAdapter* request_broker) {
    auto trace = create_trace("send_no_more_data");
    Message request(MessageType::NO_MORE_DATA, m_connection_id, 0, "");
    Message reply;
    // Only the send's success counts; the reply's type is never examined.
    if (!send_request(*request_broker, request, reply)) {
        return copy_adapter_error(*request_broker);
    }
    m_no_more_data_sent = true;
    return true;
}

bool ReadProcessingProtocol::push_into_server(RequestBrokerAdapter* request_broker) {
    CONTRACT_CHECK(m_read_buffer->num_queued_reads() > 0, "");
    auto trace = create_hftrace("push_into_server");
    std::vector<Message>& messages = m_read_buffer->next_read_messages();
    // Any other unit is raw blocks of one read, each expecting RAW_BLOCK_ACCEPTED.
    const bool is_batch = messages.size() == 1 && messages.front().get_type() == MessageType::PASS_READ_BATCH;
    const std::string read_tag = std::to_string(first_read_tag(messages, is_batch));
    trace.message((is_batch ? "first read_tag for batch: " : "read_tag: ") + read_tag);
    const MessageType accepted = is_batch ? MessageType::BATCH_ACCEPTED : MessageType::RAW_BLOCK_ACCEPTED;

    for (size_t block = 0; block < messages.size(); ++block) {
        // Sending consumes a message: the first block stays intact in the unit,
        // so that a NOT_READY unit can be offered again unchanged. Its bytes
        // are shared with the message sent, not copied.
        Message first_block_copy = block == 0 ? messages.front().share() : Message();
        Message& request = block == 0 ? first_block_copy : messages[block];
        Message reply;
        if (!send_request(*request_broker, request, reply)) {
            return copy_adapter_error(*request_broker);
        }
        const MessageType reply_type = reply.get_type();
        // NOT_READY on block 0 returns true without reads_submitted(), so the same unit is sent
        // again on a later pass.
        if (reply_type == MessageType::NOT_READY) {
            if (block == 0) {
                return true;
            }
            // Here the server already holds earlier blocks of the read, so the unit cannot be
            // offered again from its start.
            write_trace("push_into_server", "Server rejected block: " + std::to_string(block));
            return fail(
                    ConnectionError::bad_reply,
                    "Server accepted first block of read, but then rejected subsequent block for read: " + read_tag);
        }
        // This also catches the other accepted kind, e.g. BATCH_ACCEPTED in reply to a raw block.
        if (reply_type != accepted) {
            return fail(ConnectionError::invalid_response,
                        "Failed to push to server, invalid reply: " + ipc_tools::message_type_as_string(reply_type) +
                                (is_batch ? " from basecall server when passing read batch with first read: "
                                          : " from basecall server when passing raw read data for read: ") +
                                read_tag + ". Connection id: " + m_connection_id);
        }
    }
    // Reached only when every block of the unit was accepted.
    m_read_buffer->reads_submitted();
    return true;
}

bool ReadProcessingProtocol::pull_from_server(RequestBrokerAdapter* request_broker) {
    // The third argument is 1 when moves are enabled, else 0.
    Message request(MessageType::GET_FIRST_CALLED_BLOCK, m_connection_id, m_enable_moves ? 1 : 0, "");
    Message reply;
    if (!send_request(*request_broker, request, reply)) {
        return copy_adapter_error(*request_broker);
    }
    const MessageType reply_type = reply.get_type();
    if (reply_type == MessageType::NONE_PENDING) {
        const auto* pending = reply.get_message_data()->content_as_SimpleReplyData();
        // Any other NONE_PENDING just means nothing is ready yet; both cases return true and the
        // loop goes on.
        if (pending != nullptr && pending->value() == 1) {
            COMMON_LOG(common::logging::warning) << "One or more reads has been lost on the server.";
            // The lost reads are handed back uncalled, never dropped.
            m_read_buffer->clear_submitted_reads();
        }
        return true;
    }

    auto trace = create_hftrace("pull_from_server");
    const zorvan_ipc::MessageData* data = reply.get_message_data();
    if (reply_type == MessageType::RETURN_FIRST_CALLED_BLOCK) {
        interfaces::ReadHolder* read = process_read_message(request_broker, data->content_as_ReadBlockData());
        // receive_called_read has already set m_error_state.
        if (read == nullptr) {
            return false;
        }
        // A non-zero sub_tag marks a sub-read, which the buffer holds until its read completes.
        if (read->sub_tag != 0) {
            m_read_buffer->sub_read_retrieved(read->read_tag, read->sub_tag);
        } else {
            m_read_buffer->read_retrieved(read->read_tag);
        }
        return true;
    }
    if (reply_type == MessageType::RETURN_COMPLETED_BATCH) {
        // The batch's blocks stay in the reply until its records are written;
        // moving the message moves neither its frame nor its aligned copy.
        m_batch_reply = std::move(reply);
        // A non-empty m_batch_reply now marks a batch waiting, which makes send_request pass the
        // completion callback.
        return pull_completed_batch(request_broker, data->content_as_ReadBatchData());
    }
    const std::string message =
            "Failed to pull from server, invalid reply: " + ipc_tools::message_type_as_string(reply_type);
    write_trace("pull_from_server", message);
    return fail(ConnectionError::invalid_response, message);
}

bool ReadProcessingProtocol::pull_completed_batch(RequestBrokerAdapter* request_broker,
                                                  const zorvan_ipc::ReadBatchData* batch) {
    // Discarded so that the failed reply is not later completed as a batch.
    if (batch == nullptr || batch->type() != zorvan_ipc::ReadBatchType::RETURN_COMPLETED_BATCH) {
        discard_called_batch();
        write_trace("pull_from_server", MALFORMED_BATCH);
        return fail(ConnectionError::invalid_response, MALFORMED_BATCH);
    }
    const auto* blocks = batch->blocks();
    if (blocks == nullptr) {
        discard_called_batch();
        const std::string message = "Failed to pull from server, read batch without a block list.";
        write_trace("pull_from_server", message);
        return fail(ConnectionError::bad_reply, message);
    }
    // A read named twice would be completed twice: the second completion
    // finds it already handed out.
    m_batch_tags.clear();
    for (const zorvan_ipc::ReadBlockData* block : *blocks) {
        m_batch_tags.emplace_back(block->read_tag(), block->sub_tag());
    }
    // Sorting puts equal pairs side by side: (5,0),(3,1),(5,0) becomes (3,1),(5,0),(5,0), which
    // adjacent_find then reports.
    std::sort(m_batch_tags.begin(), m_batch_tags.end());
    if (std::adjacent_find(m_batch_tags.begin(), m_batch_tags.end()) != m_batch_tags.end()) {
        // Read before the reply that holds the blocks goes.
        const auto [read_tag, sub_tag] = first_repeated_tags(*blocks);
        discard_called_batch();
        const std::string message = "Failed to pull from server, read batch returns read tag " +
                                    std::to_string(read_tag) + " with sub tag " + std::to_string(sub_tag) +
                                    " more than once.";
        write_trace("pull_from_server", message);
        return fail(ConnectionError::bad_reply, message);
    }
    // Records of different reads are independent, so writing them can wait
    // for the next request. A read with several blocks here (itself and its
    // sub-reads) is written block by block, as each block's checks and copy
    // see what the blocks before it wrote.
    const bool independent =
            std::adjacent_find(m_batch_tags.begin(), m_batch_tags.end(), [](const auto& first, const auto& second) {
                // Sorted pairs share a read_tag only side by side: (7,0),(7,2) is read 7 with a
                // sub-read, making the batch dependent.
                return first.first == second.first;
            }) == m_batch_tags.end();

    const UnpackingContext context{*m_read_buffer, *get_trace_context()};
    m_batch_reads.clear();
    // The reserve keeps each CalledRead at a fixed address while later blocks are appended, so the
    // reference taken below stays valid.
    m_batch_reads.reserve(blocks->size());
    for (const zorvan_ipc::ReadBlockData* block : *blocks) {
        // The record stays null until the read is written.
        CalledRead& read = m_batch_reads.emplace_back(BatchRead{CalledRead(context, block), nullptr}).read;
        if (!receive_called_read(*request_broker, read)) {
            // The read that failed is dropped so write_called_batch does not write it.
            m_batch_reads.pop_back();
            // What the blocks before it wrote stays on their records, which stay in flight.
            write_called_batch();
            discard_called_batch();
            // A connection lost while fetching later blocks is still a lost
            // connection: the engine reconnects and resends.
            if (m_error_state.code != ConnectionError::timed_out) {
                m_error_state = ErrorState{ConnectionError::invalid_response, MALFORMED_BATCH};
            }
            write_trace("pull_from_server", m_error_state.message);
            return false;
        }
        if (!independent) {
            // In a dependent batch each read is written before the next block is unpacked.
            m_batch_reads.back().record = read.write();
        }
    }
    return true;
}

std::pair<uint32_t, uint32_t> ReadProcessingProtocol::first_repeated_tags(const BatchBlocks& blocks) {
    // Only on a refused batch, whose size the server chooses: a set keeps it
    // O(n log n) where comparing every pair would not be.
    std::set<std::pair<uint32_t, uint32_t>> seen;
    for (const zorvan_ipc::ReadBlockData* block : blocks) {
        if (!seen.emplace(block->read_tag(), block->sub_tag()).second) {
            return {block->read_tag(), block->sub_tag()};
        }
    }
    // Reached only if no pair repeats; it is called only after a repeat was found.
    return {0, 0};
}

bool ReadProcessingProtocol::send_request(RequestBrokerAdapter& request_broker, Message& request, Message& reply) {
    // Without a waiting batch the request goes out plainly; otherwise completing the batch is
    // handed over as a callback.
    if (m_batch_reply.empty()) {
        return request_broker.send_request(request, reply);
    }
    return request_broker.send_request(request, reply, [this] { complete_called_batch(); });
}

uint64_t ReadProcessingProtocol::num_reads_in_flight() {
    // Completing first matters: reads_retrieved takes the batch's reads out of the submitted ones,
    // so the count is current.
    complete_called_batch();
    return m_read_buffer->num_submitted_reads();
}

void ReadProcessingProtocol::write_called_batch() {
    for (BatchRead& read : m_batch_reads) {
        // Reads already written (dependent batches, or a partial write after a failure) are
        // skipped.
        if (read.record == nullptr) {
            read.record = read.read.write();
        }
    }
}

void ReadProcessingProtocol::complete_called_batch() {
    // An empty reply means no batch is waiting; the buffer is not touched.
    if (m_batch_reply.empty()) {
        return;
    }
    write_called_batch();
    m_batch_records.clear();
    for (const BatchRead& read : m_batch_reads) {
        // The buffer completes each record as a read or a sub-read by its sub_tag.
        m_batch_records.push_back(read.record);
    }
    m_read_buffer->reads_retrieved(m_batch_records);
    // Clearing the reply makes further calls return at once until the next batch.
    discard_called_batch();
}

void ReadProcessingProtocol::discard_called_batch() {
    m_batch_reads.clear();
    m_batch_reply = Message();
}

bool ReadProcessingProtocol::receive_called_read(RequestBrokerAdapter& request_broker, CalledRead& read) {
    // The steps short-circuit in this order; each sets m_error_state when it fails.
    return read.accept(m_error_state) &&
           fetch_later_blocks(request_broker, m_connection_id, *get_trace_context(), read, m_error_state) &&
           read.check_complete(m_error_state);
}

interfaces::ReadHolder* ReadProcessingProtocol::process_read_message(RequestBrokerAdapter* request_broker,
                                                                     const zorvan_ipc::ReadBlockData* block) {
    // A local CalledRead: a single read is written only if every check and fetch passed.
    CalledRead read({*m_read_buffer, *get_trace_context()}, block);
    return receive_called_read(*request_broker, read) ? read.write() : nullptr;
}

bool ReadProcessingProtocol::stop_requested() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_stop;
}

bool ReadProcessingProtocol::copy_adapter_error(const RequestBrokerAdapter& request_broker) {
    // Returns false so callers can write `return copy_adapter_error(...)`.
    m_error_state = request_broker.error_state();
    return false;
}

bool ReadProcessingProtocol::fail(ConnectionError code, const std::string& message) {
    m_error_state = ErrorState{code, message};
    return false;
}

}  // namespace trellan
