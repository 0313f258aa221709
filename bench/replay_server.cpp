/*
 * Runs a server on one ZeroMQ socket that answers the read exchange from cached reply frames. Each
 * passed batch, or each raw-block read once its last block arrives, is queued as a CalledUnit. The
 * unit points at a ReplyTemplate, built once per read shape by calling synthetic reads the way the
 * test server does. GET_*_CALLED_BLOCK requests then serve copies of the front unit's frames, with
 * each block's read tag patched in at recorded offsets. Other requests go to the handshake, then
 * to test_server::normal_reply.
 */
#include "bench/replay_server.h"

#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>

#include "bench/called_read_fixture.h"
#include "testing/called_replies.h"
#include "testing/normal_replies.h"
#include "testing/reads.h"

namespace bench {

namespace {

using ipc_tools::Message;
using ipc_tools::MessageType;

// Poll timeout, so stop() is checked at least this often even when no request arrives.
constexpr std::chrono::milliseconds STOP_CHECK_INTERVAL{100};
// The widest value of the schema; no table asks for a wider alignment.
constexpr uintptr_t WIDEST_VALUE = 8;

// Byte offset of the block's read_tag field within the frame; next_called_frame writes each unit's
// own tag there.
size_t read_tag_offset(const zorvan_ipc::ReadBlockData& block, const uint8_t* frame_start) {
    // Generated tables derive privately from flatbuffers::Table and are one.
    const auto& table = reinterpret_cast<const flatbuffers::Table&>(block);
    return static_cast<size_t>(table.GetAddressOf(zorvan_ipc::ReadBlockData::VT_READ_TAG) - frame_start);
}

/// The bytes of @p reply and the offsets of the read tags of its blocks.
void add_frame(Message reply, std::vector<std::vector<uint8_t>>& frames, std::vector<std::vector<size_t>>& offsets) {
    zmq::message_t frame;
    // The message moves into the ZeroMQ frame, and its bytes are then copied into frames, so the
    // template owns a copy.
    reply.transfer_to_zmq(frame);
    const auto* start = static_cast<const uint8_t*>(frame.data());
    const zorvan_ipc::MessageData* data = zorvan_ipc::GetMessageData(start);
    std::vector<size_t> frame_offsets;
    // A batch has one tag per block within one frame; any other content is taken as a single read
    // block with one tag.
    if (const auto* batch = data->content_as_ReadBatchData()) {
        for (const auto* block : *batch->blocks()) {
            frame_offsets.push_back(read_tag_offset(*block, start));
        }
    } else {
        frame_offsets.push_back(read_tag_offset(*data->content_as_ReadBlockData(), start));
    }
    frames.emplace_back(start, start + frame.size());
    offsets.push_back(std::move(frame_offsets));
}

Message simple_reply(MessageType type) {
    return Message(type, "", 0, "");
}

zmq::message_t frame_of(Message message) {
    zmq::message_t frame;
    message.transfer_to_zmq(frame);
    return frame;
}

// The verified root of @p frame read where it lies, or null when its bytes
// are not aligned for that (ZeroMQ hands large frames over 8-byte aligned).
const zorvan_ipc::MessageData* root_in_place(const zmq::message_t& frame) {
    const auto* bytes = static_cast<const uint8_t*>(frame.data());
    // Rejects misaligned bytes, frames too short for a root offset plus a file identifier, and
    // frames without the schema identifier, before the full verifier runs.
    if (reinterpret_cast<uintptr_t>(bytes) % WIDEST_VALUE != 0 || frame.size() <= 7 ||
        !zorvan_ipc::MessageDataBufferHasIdentifier(bytes)) {
        return nullptr;
    }
    flatbuffers::Verifier verifier(bytes, frame.size());
    return zorvan_ipc::VerifyMessageDataBuffer(verifier) ? zorvan_ipc::GetMessageData(bytes) : nullptr;
}

}  // namespace

ReplayServer::ReplayServer(const std::string& endpoint) {
    m_socket.set(zmq::sockopt::linger, 0);
    m_socket.bind(endpoint);
    // last_endpoint reports the address actually bound, including a port the system chose.
    m_endpoint = m_socket.get(zmq::sockopt::last_endpoint);
}

std::string ReplayServer::address() const {
    const std::string tcp_scheme = "tcp://";
    return m_endpoint.compare(0, tcp_scheme.size(), tcp_scheme) == 0 ? m_endpoint.substr(tcp_scheme.size())
                                                                     : m_endpoint;
}

void ReplayServer::serve(const std::function<bool()>& stop) {
    while (!stop()) {
        zmq::pollitem_t item{m_socket.handle(), 0, ZMQ_POLLIN, 0};
        try {
            zmq::poll(&item, 1, STOP_CHECK_INTERVAL);
        } catch (const zmq::error_t& error) {
            // An interrupted poll goes round again, checking stop() first.
            if (error.num() == EINTR) {
                continue;
            }
            throw;
        }
        if ((item.revents & ZMQ_POLLIN) == 0) {
            continue;
        }
        zmq::message_t frame;
        (void)m_socket.recv(frame);
        zmq::message_t reply;
        try {
            reply = reply_to(std::move(frame));
        } catch (const std::exception& error) {
            // Any exception while answering becomes a BAD_REQUEST carrying the error text, so each
            // received request still gets a reply.
            Message(MessageType::BAD_REQUEST, "", 0, error.what()).transfer_to_zmq(reply);
        }
        m_socket.send(reply, zmq::send_flags::none);
    }
}

zmq::message_t ReplayServer::reply_to(zmq::message_t&& frame) {
    // The read exchange is read where its bytes lie when they are aligned for
    // it: copying every raw block would be the server's cost, measured as the
    // client's.
    if (const zorvan_ipc::MessageData* data = root_in_place(frame)) {
        // An in-place root whose type is outside the read exchange falls through to the copying
        // path below.
        if (auto reply = read_exchange_reply(Message::check_message_type(data), data)) {
            return std::move(*reply);
        }
    }
    const Message request(std::move(frame));
    // UNSET and INVALID_PROTOCOL mean the frame did not parse, so no message data is passed, and
    // the switch returns nullopt for those types.
    const bool readable =
            request.get_type() != MessageType::UNSET && request.get_type() != MessageType::INVALID_PROTOCOL;
    if (auto reply = read_exchange_reply(request.get_type(), readable ? request.get_message_data() : nullptr)) {
        return std::move(*reply);
    }
    if (auto reply = m_handshake.reply_to(request)) {
        return frame_of(std::move(*reply));
    }
    return frame_of(test_server::normal_reply(request));
}

std::optional<zmq::message_t> ReplayServer::read_exchange_reply(MessageType type, const zorvan_ipc::MessageData* data) {
    switch (type) {
        case MessageType::GET_FIRST_CALLED_BLOCK:
        case MessageType::GET_NEXT_CALLED_BLOCK:
            return next_called_frame();
        case MessageType::PASS_READ_BATCH:
            return frame_of(take_batch(*data->content_as_ReadBatchData()));
        case MessageType::PASS_FIRST_RAW_BLOCK:
        case MessageType::PASS_NEXT_RAW_BLOCK:
            return frame_of(take_raw_block(*data->content_as_ReadBlockData()));
        case MessageType::NO_MORE_DATA:
            return frame_of(simple_reply(MessageType::SUCCESS));
        default:
            return std::nullopt;
    }
}

Message ReplayServer::take_batch(const zorvan_ipc::ReadBatchData& batch) {
    CalledUnit unit;
    std::vector<uint32_t> durations;
    // A batch without blocks still queues a unit, keyed by an empty list of durations.
    if (batch.blocks() != nullptr) {
        for (const auto* block : *batch.blocks()) {
            unit.read_tags.push_back(block->read_tag());
            durations.push_back(block->duration());
        }
    }
    unit.replies = &batch_replies(durations);
    m_called_units.push_back(std::move(unit));
    return simple_reply(MessageType::BATCH_ACCEPTED);
}

Message ReplayServer::take_raw_block(const zorvan_ipc::ReadBlockData& block) {
    // Blocks of a unit arrive in order, and the shape is known from the first.
    if (block.block_index() == 0) {
        const uint32_t block_size = block.raw_data() != nullptr ? block.raw_data()->size() : 0;
        CalledUnit unit;
        unit.read_tags.push_back(block.read_tag());
        unit.replies = &raw_block_replies(block.duration(), block_size);
        m_arriving = std::move(unit);
    }
    // The unit becomes servable once its last block arrives, for example block_index 2 of a
    // block_count of 3.
    if (block.block_index() + 1 >= block.block_count()) {
        m_called_units.push_back(std::move(m_arriving));
    }
    return simple_reply(MessageType::RAW_BLOCK_ACCEPTED);
}

zmq::message_t ReplayServer::next_called_frame() {
    zmq::message_t frame;
    if (m_called_units.empty()) {
        simple_reply(MessageType::NONE_PENDING).transfer_to_zmq(frame);
        return frame;
    }
    CalledUnit& unit = m_called_units.front();
    // rebuild copies the cached bytes, so patching the tags never alters the template.
    const std::vector<uint8_t>& bytes = unit.replies->frames.at(unit.next_frame);
    const std::vector<size_t>& offsets = unit.replies->read_tag_offsets.at(unit.next_frame);
    frame.rebuild(bytes.data(), bytes.size());
    auto* start = static_cast<uint8_t*>(frame.data());
    // A raw-block unit has one read and a frame per block; a batch, one frame.
    for (size_t i = 0; i < offsets.size(); ++i) {
        // A batch with tags 5, 6, 7 writes 5, 6, 7 at its three offsets. A unit with a single tag,
        // such as a raw-block read tagged 9, writes 9 into each frame it serves.
        const uint32_t read_tag = unit.read_tags.at(unit.read_tags.size() == 1 ? 0 : i);
        std::memcpy(start + offsets[i], &read_tag, sizeof(read_tag));
    }
    // The unit leaves the queue after its last frame is served, so the next request starts on the
    // next unit.
    if (++unit.next_frame == unit.replies->frames.size()) {
        m_called_units.pop_front();
    }
    return frame;
}

const ReplayServer::ReplyTemplate& ReplayServer::batch_replies(const std::vector<uint32_t>& durations) {
    // Replies are cached by the exact list of durations, so batches of the same shape share one
    // template.
    auto found = m_batch_replies.find(durations);
    if (found != m_batch_replies.end()) {
        return found->second;
    }
    std::vector<test_server::CalledRead> called;
    for (size_t i = 0; i < durations.size(); ++i) {
        // Each read's duration serves as its sample count and also as its block size, so it is
        // called as one block.
        const interfaces::ReadHolder read = testkit::synthetic_read(i + 1, durations[i]);
        called.push_back(call_like_test_server(read, durations[i], {}));
    }
    ReplyTemplate& replies = m_batch_replies[durations];
    add_frame(test_server::completed_batch_reply(called, false), replies.frames, replies.read_tag_offsets);
    return replies;
}

const ReplayServer::ReplyTemplate& ReplayServer::raw_block_replies(uint32_t duration, uint32_t block_size) {
    const std::pair<uint32_t, uint32_t> shape{duration, block_size};
    auto found = m_raw_block_replies.find(shape);
    if (found != m_raw_block_replies.end()) {
        return found->second;
    }
    const test_server::CalledRead called =
            call_like_test_server(testkit::synthetic_read(1, duration), block_size == 0 ? duration : block_size, {});
    ReplyTemplate& replies = m_raw_block_replies[shape];
    // One frame per called block, served in order by successive requests for called blocks.
    for (size_t block = 0; block < called.blocks.size(); ++block) {
        add_frame(test_server::called_block_reply(called, block, false), replies.frames, replies.read_tag_offsets);
    }
    return replies;
}

}  // namespace bench
