#pragma once

// One protocol message: a FlatBuffers buffer of the zorvan_ipc schema held in
// one ZeroMQ frame, with the kind derived from its content.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <flatbuffers/flatbuffers.h>
#include <zmq.hpp>

#include "ipc_tools/buffer_pool.h"
#include "ipc_tools/message_type.h"
#include "ipc_tools/zorvan_ipc_generated.h"

namespace ipc_tools {

/**
 * A protocol message. Move-only: use copy() for a deep copy.
 *
 * Buffers are never re-encoded: a builder's buffer becomes the frame without
 * a copy, and a received frame is moved in. The type is decided when the
 * message is built and changes only by move or transfer_to_zmq().
 *
 * A message belongs to one thread at a time.
 */
class Message {
public:
    /// An empty UNSET message.
    Message();

    /**
     * Takes the finished buffer of @p builder (finished with identifier
     * "0020") without copying; the builder is left empty. The buffer is not
     * verified. If ZeroMQ cannot wrap it the message stays empty and UNSET;
     * nothing is thrown.
     */
    explicit Message(flatbuffers::FlatBufferBuilder& builder);

    /**
     * Builds a simple request or reply with protocol version 20.0.0.
     * @p text is stored up to its first NUL and left out when empty;
     * @p client_id is stored whole and left out when empty.
     * @throws std::runtime_error "Invalid MessageType for simple message constructor."
     *         when @p type is not carried by SimpleRequestData or SimpleReplyData.
     */
    Message(MessageType type, const std::string& client_id, uint32_t value, const std::string& text);

    /**
     * Wraps a received frame. A frame of 7 bytes or fewer gives UNSET and one
     * with another file identifier INVALID_PROTOCOL; in both cases @p frame is
     * left untouched. Otherwise the frame is moved in and verified; when its
     * bytes are not 16-byte aligned they are verified and read in a copy, taken
     * from @p copy_pool when one is given.
     * @throws std::runtime_error "Invalid MessageData in Message." when verification fails.
     * @throws zmq::error_t when ZeroMQ cannot take the frame.
     */
    explicit Message(zmq::message_t&& frame, BufferPool* copy_pool = nullptr);

    /// Takes everything; @p other is left empty and UNSET.
    Message(Message&& other) noexcept;
    /// Swaps contents with @p other, which releases this message's former frame.
    Message& operator=(Message&& other) noexcept;
    Message(const Message&) = delete;
    Message& operator=(const Message&) = delete;
    ~Message();

    /// A deep copy of the same type; a frame of 0 bytes is not copied.
    /// @throws zmq::error_t when ZeroMQ cannot allocate the new frame.
    Message copy() const;

    /**
     * A message of the same type over the same frame bytes: ZeroMQ counts the
     * references and frees the bytes with the last one, so sending a shared
     * message leaves this one intact without copying a large frame. Safe
     * because a message's bytes never change once built or received. A frame
     * of 0 bytes is not shared.
     * @throws zmq::error_t when ZeroMQ cannot share the frame.
     */
    Message share() const;

    /// True when the message holds no frame.
    bool empty() const;

    MessageType get_type() const;

    /**
     * The verified root table. The buffer is verified once, on the first call;
     * the pointer stays valid while the message lives and is not transferred
     * (moving the message keeps it valid).
     * @throws std::runtime_error "Invalid MessageData in Message." when the
     *         buffer fails verification or the message holds no frame.
     */
    const zorvan_ipc::MessageData* get_message_data() const;

    /// The sender's version; {0, 0, 0} when empty, UNSET, INVALID_PROTOCOL or absent.
    zorvan_ipc::ProtocolVersion get_protocol_version() const;

    /**
     * Hands the frame to ZeroMQ for sending: moves it into @p out and leaves
     * this message empty and UNSET. Without a frame, @p out becomes a 0-byte
     * message and the type is kept.
     * @throws zmq::error_t when ZeroMQ fails; the message is then unchanged.
     */
    void transfer_to_zmq(zmq::message_t& out);

    /// The kind of a message from its root table; UNSET when nothing matches.
    static MessageType check_message_type(const zorvan_ipc::MessageData* data);
    static MessageType simple_request_type(const zorvan_ipc::SimpleRequestData* content);
    static MessageType simple_reply_type(const zorvan_ipc::SimpleReplyData* content);
    static MessageType read_block_type(const zorvan_ipc::ReadBlockData* content);
    static MessageType read_batch_type(const zorvan_ipc::ReadBatchData* content);

    /// ZeroMQ free function of builder-made frames; @p hint is the detached buffer.
    static void free_builder_buffer(void* data, void* hint);

private:
    // The frame's bytes where the verifier and readers can use them.
    const uint8_t* readable_bytes(BufferPool* copy_pool) const;

    MessageType m_type = MessageType::UNSET;
    std::unique_ptr<zmq::message_t> m_frame;
    // The frame's bytes, copied once when they are not 16-byte aligned.
    mutable PooledBuffer m_aligned_copy;
    // Set by the first successful verification: the bytes never change.
    mutable const zorvan_ipc::MessageData* m_root = nullptr;
};

}  // namespace ipc_tools
