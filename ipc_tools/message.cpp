/*
 * Wraps one ZeroMQ frame holding a FlatBuffers MessageData buffer. A frame is adopted either from
 * a builder, whose released buffer is freed by ZeroMQ's callback, or from a received message. A
 * received frame is copied into a 16-byte aligned buffer when its bytes are misaligned. Its root
 * table is verified on first access and cached in m_root, and m_type is derived from that root at
 * construction. copy and share pass the frame on without the cached root or aligned copy, and
 * transfer_to_zmq hands the frame over and empties this message.
 */
#include "ipc_tools/message.h"

#include <cstring>
#include <stdexcept>
#include <utility>

namespace ipc_tools {

namespace {

// Frames whose data does not start on a multiple of this are copied before verification, which
// runs with alignment checks on.
constexpr size_t required_alignment = 16;
// Frames of this size or less cannot hold the root offset and the identifier.
constexpr size_t max_headerless_size = 7;

// The aligned copy relies on operator new handing out 16-byte aligned storage.
static_assert(__STDCPP_DEFAULT_NEW_ALIGNMENT__ >= required_alignment);

[[noreturn]] void throw_invalid_message_data() {
    throw std::runtime_error("Invalid MessageData in Message.");
}

// The root table of a received buffer, or null when the buffer must be
// rejected as a whole.
const zorvan_ipc::MessageData* verified_root(const uint8_t* data, size_t size) {
    // The verifier cannot address larger buffers.
    if (size >= FLATBUFFERS_MAX_BUFFER_SIZE) {
        return nullptr;
    }
    flatbuffers::Verifier::Options options;
    // These limits cap how deep and how many tables the verifier walks in one buffer.
    options.max_depth = 64;
    options.max_tables = 1000000;
    options.check_alignment = true;
    flatbuffers::Verifier verifier(data, size, options);
    if (!zorvan_ipc::VerifyMessageDataBuffer(verifier)) {
        return nullptr;
    }
    const auto* root = zorvan_ipc::GetMessageData(data);
    // The generated union verifier lets unknown tags through.
    if (root->content_type() > zorvan_ipc::Content::MAX) {
        return nullptr;
    }
    return root;
}

}  // namespace

Message::Message() = default;

Message::Message(flatbuffers::FlatBufferBuilder& builder) {
    // The builder's buffer is detached onto the heap so it lives as long as the frame;
    // free_builder_buffer deletes it when ZeroMQ releases the frame.
    auto* buffer = new flatbuffers::DetachedBuffer(builder.Release());
    try {
        m_frame = std::make_unique<zmq::message_t>(buffer->data(), buffer->size(), &free_builder_buffer, buffer);
    } catch (...) {
        // ZeroMQ did not take ownership, so the buffer is still ours to free.
        delete buffer;
        // On failure the message is left without a frame.
        return;
    }
    // Built locally, the root is read straight from the builder output without running the
    // verifier.
    m_type = check_message_type(zorvan_ipc::GetMessageData(m_frame->data()));
}

Message::Message(zmq::message_t&& frame, BufferPool* copy_pool) {
    // A frame this short cannot hold the 4-byte root offset and the 4-byte identifier. For
    // example, a 7-byte frame returns with no frame kept, while 8 bytes is enough for the
    // identifier test.
    if (frame.size() <= max_headerless_size) {
        return;
    }
    // Without the identifier the frame is not kept, so empty() is true and the type is
    // INVALID_PROTOCOL.
    if (!zorvan_ipc::MessageDataBufferHasIdentifier(frame.data())) {
        m_type = MessageType::INVALID_PROTOCOL;
        return;
    }
    m_frame = std::make_unique<zmq::message_t>();
    // move takes over the frame's content and leaves the caller's message_t empty.
    m_frame->move(frame);
    // Called now so that a misaligned frame is copied into a buffer from copy_pool; later calls
    // pass null and reuse that copy.
    readable_bytes(copy_pool);
    // get_message_data verifies the buffer here, so a frame that fails verification makes this
    // constructor throw std::runtime_error.
    m_type = check_message_type(get_message_data());
}

// The source is left UNSET with no frame or cached root, so it reads as empty.
Message::Message(Message&& other) noexcept
        : m_type(std::exchange(other.m_type, MessageType::UNSET)), m_frame(std::move(other.m_frame)),
          m_aligned_copy(std::move(other.m_aligned_copy)), m_root(std::exchange(other.m_root, nullptr)) {}

Message& Message::operator=(Message&& other) noexcept {
    // Swapping hands this message's old state to other, which releases it when it is destroyed.
    std::swap(m_type, other.m_type);
    std::swap(m_frame, other.m_frame);
    std::swap(m_aligned_copy, other.m_aligned_copy);
    std::swap(m_root, other.m_root);
    return *this;
}

Message::~Message() = default;

// The bytes are duplicated into a fresh frame. The cached root and aligned copy are not carried
// over, so the result verifies again on first access; a zero-size frame becomes no frame.
Message Message::copy() const {
    Message result;
    result.m_type = m_type;
    if (m_frame && m_frame->size() > 0) {
        result.m_frame = std::make_unique<zmq::message_t>(m_frame->data(), m_frame->size());
    }
    return result;
}

// message_t::copy makes the new frame refer to the same content instead of duplicating the bytes.
Message Message::share() const {
    Message result;
    result.m_type = m_type;
    if (m_frame && m_frame->size() > 0) {
        result.m_frame = std::make_unique<zmq::message_t>();
        result.m_frame->copy(*m_frame);
    }
    return result;
}

bool Message::empty() const {
    return !m_frame;
}

MessageType Message::get_type() const {
    return m_type;
}

const zorvan_ipc::MessageData* Message::get_message_data() const {
    // A message without a frame, such as an INVALID_PROTOCOL one or one after transfer_to_zmq,
    // throws.
    if (!m_frame) {
        throw_invalid_message_data();
    }
    if (m_root != nullptr) {
        return m_root;
    }
    // A successful verification is cached. A failure leaves m_root null, so the next call verifies
    // again and throws again.
    m_root = verified_root(readable_bytes(nullptr), m_frame->size());
    if (m_root == nullptr) {
        throw_invalid_message_data();
    }
    return m_root;
}

const uint8_t* Message::readable_bytes(BufferPool* copy_pool) const {
    const auto* data = static_cast<const uint8_t*>(m_frame->data());
    // Aligned frames are read in place. For example, data at an address ending in 8 is copied,
    // while data at one ending in 0 is not.
    if (reinterpret_cast<uintptr_t>(data) % required_alignment == 0) {
        return data;
    }
    // The copy is made at most once per frame; later calls return it whatever pool they pass.
    if (m_aligned_copy.empty()) {
        const size_t size = m_frame->size();
        // Without a pool, a standalone PooledBuffer of the frame's size is allocated.
        m_aligned_copy = copy_pool != nullptr ? copy_pool->acquire(size) : PooledBuffer(size);
        std::memcpy(m_aligned_copy.data(), data, size);
    }
    return m_aligned_copy.data();
}

zorvan_ipc::ProtocolVersion Message::get_protocol_version() const {
    // Messages that never passed the identifier test give a default version instead of throwing.
    if (empty() || m_type == MessageType::UNSET || m_type == MessageType::INVALID_PROTOCOL) {
        return {};
    }
    const auto* version = get_message_data()->version();
    // A buffer without the version field also gives the default.
    return version != nullptr ? *version : zorvan_ipc::ProtocolVersion{};
}

void Message::transfer_to_zmq(zmq::message_t& out) {
    if (!m_frame) {
        // rebuild leaves out as an empty frame when there is nothing to hand over.
        out.rebuild();
        return;
    }
    // After the move, every member is cleared, including the cached root and aligned copy that
    // pointed at the moved bytes.
    out.move(*m_frame);
    m_type = MessageType::UNSET;
    m_frame.reset();
    m_aligned_copy = PooledBuffer();
    m_root = nullptr;
}

void Message::free_builder_buffer(void* /*data*/, void* hint) {
    // hint is the DetachedBuffer from the builder constructor; data points into it and is freed
    // with it.
    delete static_cast<flatbuffers::DetachedBuffer*>(hint);
}

}  // namespace ipc_tools
