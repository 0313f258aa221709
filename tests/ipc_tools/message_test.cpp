// Building messages and moving them around: the simple constructor, wrapping a
// builder, copy, share, move and transfer to ZeroMQ.

#include "ipc_tools/message.h"

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "wire_fixtures.h"
#include "wire_table.h"

namespace {

using ipc_test::has_field;
using ipc_tools::Message;
using ipc_tools::MessageType;

// Simple-table field ids.
constexpr uint16_t type_field = 0;
// These ids are passed to has_field for the simple content tables and differ from the MessageData
// ids.
constexpr uint16_t value_field = 1;
constexpr uint16_t text_field = 2;
// MessageData field id of client_id.
constexpr uint16_t client_id_field = 1;

// Copies the frame's bytes into a string so that substrings can be compared.
std::string bytes_of(const zmq::message_t& frame) {
    return std::string(static_cast<const char*>(frame.data()), frame.size());
}

// The fields of a simple request or reply, whichever the message carries.
struct SimpleFields {
    uint8_t tag;
    uint32_t type;
    uint32_t value;
    std::string text;
    // Points at whichever content table was found, request or reply.
    const void* table;
};

// Tries the request table first and otherwise reads the reply. Callers pass only messages whose
// tag is one of the two simple kinds.
SimpleFields simple_fields_of(const zorvan_ipc::MessageData& data) {
    const auto tag = static_cast<uint8_t>(data.content_type());
    if (const auto* request = data.content_as_SimpleRequestData()) {
        return {tag, static_cast<uint32_t>(request->type()), request->value(),
                request->text() ? request->text()->str() : "", request};
    }
    const auto* reply = data.content_as_SimpleReplyData();
    return {tag, static_cast<uint32_t>(reply->type()), reply->value(), reply->text() ? reply->text()->str() : "",
            reply};
}

// Each wire_table row is tried. Non-simple types make the simple constructor throw its fixed text.
// Simple types are built under the row's tag and wire value, with version 20.0.0.
TEST(SimpleMessage, EverySimpleTypeIsBuiltWithItsWireTagAndValue) {
    for (const auto& row : ipc_test::wire_table) {
        SCOPED_TRACE(row.name);
        const bool simple = row.tag == ipc_test::simple_request || row.tag == ipc_test::simple_reply;
        if (!simple) {
            try {
                Message(row.type, "client", 7, "text");
                ADD_FAILURE() << "accepted";
            } catch (const std::runtime_error& error) {
                EXPECT_STREQ(error.what(), "Invalid MessageType for simple message constructor.");
            }
            continue;
        }
        const Message message(row.type, "client-7", 7, "some text");
        EXPECT_EQ(message.get_type(), row.type);
        const auto* data = message.get_message_data();
        const auto fields = simple_fields_of(*data);
        EXPECT_EQ(fields.tag, row.tag);
        EXPECT_EQ(fields.type, row.wire_value);
        EXPECT_EQ(fields.value, 7u);
        EXPECT_EQ(fields.text, "some text");
        EXPECT_EQ(data->client_id()->str(), "client-7");
        const auto version = message.get_protocol_version();
        EXPECT_EQ(version.major(), 20u);
        EXPECT_EQ(version.minor(), 0u);
        EXPECT_EQ(version.patch(), 0u);
    }
}

TEST(SimpleMessage, TypesOutsideTheEnumerationAreRefused) {
    // 44 and 0xFFFFFFFF lie outside the enumeration, so no table tag is chosen and the constructor
    // throws.
    for (const uint32_t value : {44u, 0xFFFFFFFFu}) {
        EXPECT_THROW(Message(static_cast<MessageType>(value), "", 0, ""), std::runtime_error) << value;
    }
}

// Default values are not written. An empty client id is absent from MessageData, but the content
// table is still present.
TEST(SimpleMessage, DefaultsAreLeftOutOfTheBuffer) {
    // CONNECT is wire value 0, so its table carries nothing at all.
    const Message connect(MessageType::CONNECT, "", 0, "");
    EXPECT_EQ(connect.get_type(), MessageType::CONNECT);
    const auto* data = connect.get_message_data();
    EXPECT_FALSE(has_field(data, client_id_field));
    const void* table = data->content();
    ASSERT_NE(table, nullptr);
    EXPECT_FALSE(has_field(table, type_field));
    EXPECT_FALSE(has_field(table, value_field));
    EXPECT_FALSE(has_field(table, text_field));

    const Message connected(MessageType::CONNECTED, "", 0, "");
    EXPECT_EQ(connected.get_type(), MessageType::CONNECTED);
    EXPECT_FALSE(has_field(connected.get_message_data()->content(), type_field));

    const Message stop(MessageType::NO_MORE_DATA, "id", 0, "");
    EXPECT_EQ(stop.get_type(), MessageType::NO_MORE_DATA);
    // A value of 0 and an empty text are left out just as the type is.
    EXPECT_FALSE(has_field(stop.get_message_data()->content(), value_field));
    EXPECT_FALSE(has_field(stop.get_message_data()->content(), text_field));
}

// The text is taken as a C string, so "ab\0cd" becomes "ab". The client id keeps all four bytes,
// NUL included.
TEST(SimpleMessage, TextStopsAtItsFirstNulButTheClientIdIsSentWhole) {
    const std::string text("ab\0cd", 5);
    const std::string client_id("id\0x", 4);
    const Message message(MessageType::LOAD_CONFIG, client_id, 0, text);
    const auto* data = message.get_message_data();
    EXPECT_EQ(data->content_as_SimpleRequestData()->text()->str(), "ab");
    EXPECT_EQ(data->client_id()->str(), client_id);
}

TEST(SimpleMessage, IsFinishedWithTheFileIdentifier) {
    Message message(MessageType::HEARTBEAT_PING, "0", 0, "");
    zmq::message_t frame;
    message.transfer_to_zmq(frame);
    ASSERT_GE(frame.size(), 8u);
    // Bytes 4 to 7 of the frame hold the file identifier, right after the root offset.
    EXPECT_EQ(bytes_of(frame).substr(4, 4), "0020");
}

// Message(builder) takes over the builder's buffer and leaves the builder at size 0. The transfer
// then hands that same pointer to the frame.
TEST(BuilderMessage, TakesTheBuilderBufferWithoutCopying) {
    flatbuffers::FlatBufferBuilder builder;
    const auto configs = zorvan_ipc::CreateConfigData(builder);
    zorvan_ipc::FinishMessageDataBuffer(
            builder,
            zorvan_ipc::CreateMessageData(builder, nullptr, 0, zorvan_ipc::Content::ConfigData, configs.Union()));
    const uint8_t* buffer = builder.GetBufferPointer();
    const size_t size = builder.GetSize();

    Message message(builder);
    EXPECT_EQ(builder.GetSize(), 0u);
    EXPECT_EQ(message.get_type(), MessageType::RETURN_CONFIGS);

    zmq::message_t frame;
    message.transfer_to_zmq(frame);
    EXPECT_EQ(frame.data(), static_cast<const void*>(buffer));
    EXPECT_EQ(frame.size(), size);
}

// After the transfer the frame owns the bytes, so they outlive the message destroyed at the end of
// the block.
TEST(BuilderMessage, FrameOutlivesTheMessage) {
    zmq::message_t frame;
    {
        Message message(MessageType::RESPONSE, "", 0, "the answer");
        message.transfer_to_zmq(frame);
    }
    const Message received(std::move(frame));
    EXPECT_EQ(received.get_type(), MessageType::RESPONSE);
    EXPECT_EQ(received.get_message_data()->content_as_SimpleReplyData()->text()->str(), "the answer");
}

// A default Message is empty, UNSET and version 0. get_message_data throws rather than return
// null.
TEST(MessageSemantics, EmptyMessage) {
    const Message message;
    EXPECT_TRUE(message.empty());
    EXPECT_EQ(message.get_type(), MessageType::UNSET);
    const auto version = message.get_protocol_version();
    EXPECT_EQ(version.major(), 0u);
    EXPECT_THROW(message.get_message_data(), std::runtime_error);
}

// copy gives new bytes at another address and keeps the type. A copy of an empty message stays
// empty and UNSET.
TEST(MessageSemantics, CopyIsDeepAndKeepsTheType) {
    const Message original(MessageType::LOAD_BED, "id", 3, "/data/regions.bed");
    Message copy = original.copy();
    EXPECT_EQ(copy.get_type(), MessageType::LOAD_BED);
    EXPECT_NE(copy.get_message_data(), original.get_message_data());
    EXPECT_EQ(copy.get_message_data()->content_as_SimpleRequestData()->text()->str(), "/data/regions.bed");

    // The copy lives on after the original's frame is gone.
    Message source = original.copy();
    Message second = source.copy();
    zmq::message_t frame;
    source.transfer_to_zmq(frame);
    // rebuild frees the source's bytes. The earlier copy still reads "id", so it holds its own.
    frame.rebuild();
    EXPECT_EQ(second.get_message_data()->client_id()->str(), "id");

    const Message empty_copy = Message().copy();
    EXPECT_TRUE(empty_copy.empty());
    EXPECT_EQ(empty_copy.get_type(), MessageType::UNSET);
}

TEST(MessageSemantics, ShareKeepsTheBytesAliveWithoutCopyingThem) {
    // A frame too large for ZeroMQ to hold inline, as the read blocks are.
    const std::string path(1000, 'p');
    Message original(MessageType::LOAD_BED, "id", 3, path);
    Message shared = original.share();
    Message last = original.share();
    EXPECT_EQ(shared.get_type(), MessageType::LOAD_BED);

    zmq::message_t original_frame;
    zmq::message_t shared_frame;
    original.transfer_to_zmq(original_frame);
    shared.transfer_to_zmq(shared_frame);
    // The same data pointer shows share gave a reference to the bytes, not a copy.
    EXPECT_EQ(shared_frame.data(), original_frame.data());
    // Releasing the other references leaves the last one readable.
    original_frame.rebuild();
    shared_frame.rebuild();
    // Two rebuilds drop two references, and the third share still reads the whole path.
    EXPECT_EQ(last.get_message_data()->content_as_SimpleRequestData()->text()->str(), path);

    EXPECT_TRUE(Message().share().empty());
}

TEST(MessageSemantics, MoveConstructionLeavesTheSourceEmpty) {
    Message source(MessageType::GET_CONFIGS, "", 0, "");
    Message target(std::move(source));
    EXPECT_EQ(target.get_type(), MessageType::GET_CONFIGS);
    EXPECT_FALSE(target.empty());
    EXPECT_TRUE(source.empty());  // NOLINT(bugprone-use-after-move): the moved-from state is part of the contract
    EXPECT_EQ(source.get_type(), MessageType::UNSET);
}

// Move assignment swaps, so the source takes the target's former LOAD_INDEX contents.
TEST(MessageSemantics, MoveAssignmentHandsTheFormerContentsToTheSource) {
    Message target(MessageType::LOAD_INDEX, "", 0, "/data/ref.mmi");
    Message source(MessageType::GET_INDICES, "", 0, "");
    target = std::move(source);
    EXPECT_EQ(target.get_type(), MessageType::GET_INDICES);
    EXPECT_EQ(source.get_type(), MessageType::LOAD_INDEX);  // NOLINT(bugprone-use-after-move)
    EXPECT_EQ(source.get_message_data()->content_as_SimpleRequestData()->text()->str(), "/data/ref.mmi");
}

// The transfer leaves the message empty and UNSET. The frame alone carries it on.
TEST(MessageSemantics, TransferEmptiesTheMessage) {
    Message message(MessageType::DISCONNECT, "id", 0, "");
    zmq::message_t frame;
    message.transfer_to_zmq(frame);
    EXPECT_TRUE(message.empty());
    EXPECT_EQ(message.get_type(), MessageType::UNSET);
    EXPECT_EQ(Message(std::move(frame)).get_type(), MessageType::DISCONNECT);
}

// Transferring an empty message rebuilds out to size 0 and drops "left over". Its INVALID_PROTOCOL
// type stays, whereas a message that had a frame turns UNSET.
TEST(MessageSemantics, TransferWithoutFrameGivesAnEmptyFrameAndKeepsTheType) {
    // A frame with another identifier leaves an INVALID_PROTOCOL message without a frame.
    zmq::message_t foreign = ipc_test::frame_of(ipc_test::root_buffer(ipc_test::simple_request, nullptr, "0019"));
    Message message(std::move(foreign));
    ASSERT_TRUE(message.empty());

    zmq::message_t out(std::string("left over"));
    message.transfer_to_zmq(out);
    EXPECT_EQ(out.size(), 0u);
    EXPECT_EQ(message.get_type(), MessageType::INVALID_PROTOCOL);
}

}  // namespace
