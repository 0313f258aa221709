// Received frames: classification, verification and alignment. A received
// frame is outside input: whatever it holds yields a type or the one error.

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ipc_tools/message.h"
#include "wire_fixtures.h"
#include "wire_table.h"

namespace {

using ipc_test::frame_of;
using ipc_test::root_buffer;
using ipc_test::table_with_uint32;
using ipc_tools::Message;
using ipc_tools::MessageType;

// Every content table here puts its type field at this one slot.
constexpr uint16_t type_slot = 4;

MessageType received_type(const std::vector<uint8_t>& bytes) {
    return Message(frame_of(bytes)).get_type();
}

// The constructor must throw runtime_error with exactly this text. If it returns, the failure
// names the type it was accepted as.
void expect_rejected(const std::vector<uint8_t>& bytes) {
    try {
        Message message(frame_of(bytes));
        ADD_FAILURE() << "accepted as " << ipc_tools::message_type_as_string(message.get_type());
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "Invalid MessageData in Message.");
    }
}

// Each wire_table row gives a union tag, its wire value and the expected MessageType. Rows without
// content are skipped.
TEST(ReceivedMessage, EveryWireKindMapsToItsType) {
    for (const auto& row : ipc_test::wire_table) {
        if (row.tag == ipc_test::no_content) {
            continue;
        }
        SCOPED_TRACE(row.name);
        // The type field is stored even when it is 0, as another writer may do.
        // Configuration and statistics tables have no type field.
        const bool typed = row.tag != ipc_test::config_data && row.tag != ipc_test::server_stats;
        const auto content = table_with_uint32(type_slot, typed ? &row.wire_value : nullptr);
        EXPECT_EQ(received_type(root_buffer(row.tag, content)), row.type);
    }
}

// A missing type field reads as 0, which maps to the first type of each kind: CONNECT, CONNECTED,
// PASS_FIRST_RAW_BLOCK and PASS_READ_BATCH.
TEST(ReceivedMessage, AbsentTypeFieldReadsAsValueZero) {
    struct Case {
        uint8_t tag;
        MessageType expected;
    };
    const Case cases[] = {
            {ipc_test::simple_request, MessageType::CONNECT},
            {ipc_test::simple_reply, MessageType::CONNECTED},
            {ipc_test::read_block, MessageType::PASS_FIRST_RAW_BLOCK},
            {ipc_test::read_batch, MessageType::PASS_READ_BATCH},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(received_type(root_buffer(c.tag, table_with_uint32(type_slot, nullptr))), c.expected) << int(c.tag);
    }
}

// A type value outside its kind's range gives UNSET rather than an exception. Each kind is tried
// with one small value and one at the high end of uint32_t.
TEST(ReceivedMessage, WireValuesOutsideTheirTableAreUnset) {
    struct Case {
        uint8_t tag;
        uint32_t wire_value;
    };
    const Case cases[] = {
            {ipc_test::simple_request, 15}, {ipc_test::simple_request, 0xFFFFFFFF},
            {ipc_test::simple_reply, 19},   {ipc_test::simple_reply, 0x80000000},
            {ipc_test::read_block, 4},      {ipc_test::read_block, 0xFFFFFFFF},
            {ipc_test::read_batch, 2},      {ipc_test::read_batch, 0xFFFFFFFF},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(received_type(root_buffer(c.tag, table_with_uint32(type_slot, &c.wire_value))), MessageType::UNSET)
                << int(c.tag) << " " << c.wire_value;
    }
}

// The root names a kind but has no content table.
TEST(ReceivedMessage, ContentTagWithoutContent) {
    struct Case {
        uint8_t tag;
        MessageType expected;
    };
    // Tags 5 and 6 name their kind on their own; 1 to 4 need the type inside the content.
    const Case cases[] = {
            {0, MessageType::UNSET},
            {ipc_test::simple_request, MessageType::UNSET},
            {ipc_test::simple_reply, MessageType::UNSET},
            {ipc_test::read_block, MessageType::UNSET},
            {ipc_test::read_batch, MessageType::UNSET},
            {ipc_test::config_data, MessageType::RETURN_CONFIGS},
            {ipc_test::server_stats, MessageType::RETURN_STATISTICS},
    };
    // A message left UNSET is not rejected. It still holds its frame, so empty() stays false.
    for (const auto& c : cases) {
        Message message(frame_of(root_buffer(c.tag)));
        EXPECT_EQ(message.get_type(), c.expected) << int(c.tag);
        // An UNSET message may still hold its frame.
        EXPECT_FALSE(message.empty());
    }
}

// Seven bytes or fewer cannot hold the root offset and the four-byte identifier. Message leaves
// such a frame untouched and stays empty.
TEST(ReceivedMessage, FramesOfSevenBytesOrFewerAreUnsetAndLeftWithTheCaller) {
    const std::vector<uint8_t> header = {8, 0, 0, 0, '0', '0', '2'};
    // Sizes run from 0 to 7 inclusive, covering every prefix of the header.
    for (size_t size = 0; size <= header.size(); ++size) {
        zmq::message_t frame(header.data(), size);
        const void* data = frame.data();
        const Message message(std::move(frame));
        EXPECT_EQ(message.get_type(), MessageType::UNSET) << size;
        EXPECT_TRUE(message.empty());
        EXPECT_EQ(frame.size(), size);  // NOLINT(bugprone-use-after-move): the frame was not taken
        // The data pointer is unchanged, so the frame was neither moved nor reallocated.
        EXPECT_EQ(frame.data(), data);
    }
}

// The identifier in bytes 4 to 7 must match. Any other gives INVALID_PROTOCOL, and the frame stays
// with the caller.
TEST(ReceivedMessage, AnotherFileIdentifierIsInvalidProtocol) {
    for (const char* identifier : {"0019", "0021", "\x30\x30\x32\x31"}) {
        const auto bytes = root_buffer(ipc_test::simple_request, nullptr, identifier);
        zmq::message_t frame = frame_of(bytes);
        const Message message(std::move(frame));
        EXPECT_EQ(message.get_type(), MessageType::INVALID_PROTOCOL) << identifier;
        EXPECT_TRUE(message.empty());
        // The frame keeps its full size, so it was not taken.
        EXPECT_EQ(frame.size(), bytes.size());  // NOLINT(bugprone-use-after-move): the frame was not taken
    }
}

// Each of these throws from the constructor, so no partly read message is returned.
TEST(ReceivedMessage, BuffersFailingVerificationAreRejectedWhole) {
    // Eight bytes with the identifier but no root table.
    expect_rejected({0, 0, 0, 0, '0', '0', '2', '0'});
    // A root offset outside the buffer.
    expect_rejected({0xF0, 0xFF, 0, 0, '0', '0', '2', '0', 0, 0, 0, 0});
    // Union tags above 6, with and without a content table; the schema's own
    // verifier would let these through.
    const uint32_t zero = 0;
    // Tags 7, 8 and 255 lie beyond the six known content kinds.
    for (const uint8_t tag : {7, 8, 255}) {
        expect_rejected(root_buffer(tag, table_with_uint32(type_slot, &zero)));
        expect_rejected(root_buffer(tag));
    }
    // A valid buffer cut short.
    auto truncated = root_buffer(ipc_test::simple_request, table_with_uint32(type_slot, &zero));
    // Dropping the last four bytes leaves offsets that point past the end.
    truncated.resize(truncated.size() - 4);
    expect_rejected(truncated);
}

// 1,000,001 empty ReadBlockData tables, plus the batch and the root, exceed the verifier's limit
// of a million tables. Message rejects them with the same error.
TEST(ReceivedMessage, MoreThanAMillionTablesIsRejected) {
    flatbuffers::FlatBufferBuilder builder;
    std::vector<flatbuffers::Offset<zorvan_ipc::ReadBlockData>> blocks;
    // Reserving up front avoids regrowing the vector a million times.
    blocks.reserve(1000001);
    for (int i = 0; i < 1000001; ++i) {
        blocks.push_back(zorvan_ipc::CreateReadBlockData(builder));
    }
    const auto batch = zorvan_ipc::CreateReadBatchData(builder, zorvan_ipc::ReadBatchType::PASS_READ_BATCH,
                                                       builder.CreateVector(blocks));
    zorvan_ipc::FinishMessageDataBuffer(
            builder,
            zorvan_ipc::CreateMessageData(builder, nullptr, 0, zorvan_ipc::Content::ReadBatchData, batch.Union()));
    expect_rejected({builder.GetBufferPointer(), builder.GetBufferPointer() + builder.GetSize()});
}

TEST(ReceivedMessage, ProtocolVersionIsReadFromTheBuffer) {
    // Absent version field.
    Message without_version(frame_of(root_buffer(ipc_test::config_data)));
    auto version = without_version.get_protocol_version();
    EXPECT_EQ(version.major(), 0u);

    zmq::message_t frame;
    // A message from the simple constructor carries version 20. Sending it through a frame and
    // reading it back shows the version is read from the bytes.
    Message(MessageType::SUCCESS, "", 0, "").transfer_to_zmq(frame);
    version = Message(std::move(frame)).get_protocol_version();
    EXPECT_EQ(version.major(), 20u);

    // An UNSET message reports no version even when its buffer has one.
    flatbuffers::FlatBufferBuilder builder;
    const zorvan_ipc::ProtocolVersion twenty(20, 0, 0);
    zorvan_ipc::FinishMessageDataBuffer(
            builder, zorvan_ipc::CreateMessageData(builder, &twenty, 0, zorvan_ipc::Content::ReadBlockData, 0));
    // A ReadBlockData tag with no content table is UNSET, and get_protocol_version reports 0
    // despite the stored 20.
    Message unset(builder);
    ASSERT_EQ(unset.get_type(), MessageType::UNSET);
    EXPECT_EQ(unset.get_protocol_version().major(), 0u);
}

// Frame bytes placed at a chosen address; ZeroMQ does not own them.
struct PlacedFrame {
    // Sixteen spare bytes let data start up to 16 bytes into storage, so misalignment must stay at
    // or below 16.
    explicit PlacedFrame(const std::vector<uint8_t>& bytes, size_t misalignment)
            : storage(new uint8_t[bytes.size() + 16]), data(storage.get() + misalignment), size(bytes.size()) {
        std::memcpy(data, bytes.data(), bytes.size());
    }
    // A null free function means ZeroMQ never frees the bytes. PlacedFrame must outlive the frame
    // and any Message reading it in place.
    zmq::message_t frame() const { return zmq::message_t(data, size, nullptr, nullptr); }
    // True when pointer lies within [data, data + size), that is, the message reads the placed
    // bytes themselves.
    bool contains(const void* pointer) const {
        const auto* byte = static_cast<const uint8_t*>(pointer);
        return byte >= data && byte < data + size;
    }

    std::unique_ptr<uint8_t[]> storage;  // 16-byte aligned by operator new[]
    uint8_t* data;
    size_t size;
};

// Takes the Message by value and empties it by transfer, then copies the bytes out, so they stay
// valid after the frame is gone.
std::vector<uint8_t> bytes_of(Message message) {
    zmq::message_t frame;
    message.transfer_to_zmq(frame);
    const auto* data = static_cast<const uint8_t*>(frame.data());
    return {data, data + frame.size()};
}

// Offset 1 misaligns the buffer, so Message reads from an aligned copy. The data lies outside the
// placed bytes, and client_id sits on a 4-byte boundary.
TEST(ReceivedMessage, MisalignedFrameIsReadFromOneAlignedCopy) {
    const PlacedFrame placed(bytes_of(Message(MessageType::LOAD_CONFIG, "client", 0, "dna_r10")), 1);
    const Message message(placed.frame());
    ASSERT_EQ(message.get_type(), MessageType::LOAD_CONFIG);

    const auto* data = message.get_message_data();
    EXPECT_FALSE(placed.contains(data));
    EXPECT_EQ(reinterpret_cast<uintptr_t>(data->client_id()) % 4, 0u);
    EXPECT_EQ(data->content_as_SimpleRequestData()->text()->str(), "dna_r10");
    // Later reads use the same copy.
    EXPECT_EQ(message.get_message_data(), data);
}

// A config of MIN_POOLED_SIZE makes the copy large enough to come from the pool. kept_buffers is 0
// while the message holds the copy and 1 once its destructor returns it.
TEST(ReceivedMessage, MisalignedFrameCopyComesFromThePoolGivenAndGoesBack) {
    const auto pool = ipc_tools::BufferPool::create(2);
    const std::string config(ipc_tools::BufferPool::MIN_POOLED_SIZE, 'c');
    const PlacedFrame placed(bytes_of(Message(MessageType::LOAD_CONFIG, "client", 0, config)), 1);
    {
        const Message message(placed.frame(), pool.get());
        ASSERT_EQ(message.get_type(), MessageType::LOAD_CONFIG);
        EXPECT_FALSE(placed.contains(message.get_message_data()));
        EXPECT_EQ(message.get_message_data()->content_as_SimpleRequestData()->text()->str(), config);
        EXPECT_EQ(pool->kept_buffers(), 0u);
    }
    EXPECT_EQ(pool->kept_buffers(), 1u);
}

// Offset 0 keeps the alignment of operator new[], so no copy is made and the data lies in the
// placed bytes.
TEST(ReceivedMessage, AlignedFrameIsReadInPlace) {
    const PlacedFrame placed(bytes_of(Message(MessageType::LOAD_CONFIG, "client", 0, "dna_r10")), 0);
    const Message message(placed.frame());
    EXPECT_TRUE(placed.contains(message.get_message_data()));
}

}  // namespace
