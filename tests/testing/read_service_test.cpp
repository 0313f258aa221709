// The test basecall server's read exchange, spoken to over loopback TCP: the
// registration read from CONNECT, raw blocks and batches in, called blocks and
// completed batches out, with results predicted from the samples.

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ipc_tools/broker_errors.h"
#include "ipc_tools/connected_info.h"
#include "ipc_tools/connection_info.h"
#include "ipc_tools/protocol_version.h"
#include "ipc_tools/read_block_builder.h"
#include "ipc_tools/request_broker.h"
#include "testing/called_blocks.h"
#include "testing/reads.h"
#include "testing/server_catalogue.h"
#include "testing/test_basecall_server.h"

namespace {

using interfaces::ReadHolder;
using ipc_tools::Message;
using ipc_tools::MessageType;
using test_server::TestBasecallServer;

// Samples whose windows of five begin with 6, 41 and -1, plus one trimmed sample.
const std::vector<int16_t> CALLED_SAMPLES = {6, 2, 2, 2, 2, 41, 2, 2, 2, 2, -1, 2, 2, 2, 2, 2};

// Gives each test a fresh server and a broker connected to it. exchange sends one request and
// returns the reply, and errors the server reports surface as exceptions such as BadRequest. The
// builders stamp each message with the current protocol version and a client uid.
class ReadExchange : public testing::Test {
protected:
    void SetUp() override { m_broker.prepare_connection(m_server.address(), 2000); }

    Message exchange(Message request) {
        Message reply;
        m_broker.send_request(request, reply);
        return reply;
    }

    // Registers under the connection string of @p registration; the client uid.
    std::string connect(ipc_tools::ConnectionInfo registration) {
        // CONNECT carries no uid. The reply's SimpleReplyData text holds the ConnectedInfo that
        // this function parses.
        const Message reply = exchange(Message(MessageType::CONNECT, "", 1, registration.build_connection_string()));
        EXPECT_EQ(reply.get_type(), MessageType::CONNECTED);
        const auto connected = ipc_tools::ConnectedInfo::parse(reply_text(reply));
        // Returns an empty uid when the reply cannot be parsed, so the callers' checks on the uid
        // fail.
        return connected ? connected->client_uid : std::string();
    }

    static std::string reply_text(const Message& reply) {
        const auto* content = reply.get_message_data()->content_as_SimpleReplyData();
        // Returns an empty string when the reply has no SimpleReplyData or no text.
        return content != nullptr && content->text() != nullptr ? content->text()->str() : std::string();
    }

    // Raw-block messages of @p read, one per entry of @p block_sizes.
    static std::vector<Message> raw_blocks(const ReadHolder& read, const std::string& client_uid,
                                           const std::vector<uint64_t>& block_sizes) {
        std::vector<Message> messages;
        uint64_t offset = 0;
        // Each block records its index, the total block count and its sample offset. Sizes {4, 12}
        // give offsets 0 and 4.
        for (size_t index = 0; index < block_sizes.size(); ++index) {
            flatbuffers::FlatBufferBuilder builder;
            const auto block = ipc_tools::append_read_block_data(builder, read, block_sizes[index], index,
                                                                 block_sizes.size(), offset);
            finish(builder, client_uid, zorvan_ipc::Content::ReadBlockData, block.Union());
            messages.emplace_back(builder);
            offset += block_sizes[index];
        }
        return messages;
    }

    static Message batch(const std::vector<const ReadHolder*>& reads, const std::string& client_uid) {
        flatbuffers::FlatBufferBuilder builder;
        std::vector<flatbuffers::Offset<zorvan_ipc::ReadBlockData>> blocks;
        for (const ReadHolder* read : reads) {
            // Each read goes in as one whole block: all its raw_data samples, index 0 of 1, offset
            // 0.
            blocks.push_back(ipc_tools::append_read_block_data(builder, *read,
                                                               read->datasets.at(dataset::raw_data).count, 0, 1, 0));
        }
        const auto content = zorvan_ipc::CreateReadBatchData(builder, zorvan_ipc::ReadBatchType::PASS_READ_BATCH,
                                                             builder.CreateVector(blocks));
        finish(builder, client_uid, zorvan_ipc::Content::ReadBatchData, content.Union());
        return Message(builder);
    }

    static const zorvan_ipc::ReadBlockData& block_of(const Message& reply) {
        const auto* block = reply.get_message_data()->content_as_ReadBlockData();
        EXPECT_NE(block, nullptr);
        return *block;
    }

    TestBasecallServer m_server;
    ipc_tools::RequestBroker m_broker;

private:
    // Wraps content in MessageData with the current protocol version and the client uid.
    static void finish(flatbuffers::FlatBufferBuilder& builder, const std::string& client_uid, zorvan_ipc::Content type,
                       flatbuffers::Offset<void> content) {
        const auto client_id = builder.CreateString(client_uid);
        zorvan_ipc::FinishMessageDataBuffer(
                builder,
                zorvan_ipc::CreateMessageData(builder, &ipc_tools::current_version(), client_id, type, content));
    }
};

// A missing vector becomes an empty one, so comparisons do not need a null check.
std::vector<uint8_t> bytes_of(const flatbuffers::Vector<uint8_t>* bytes) {
    return bytes != nullptr ? std::vector<uint8_t>(bytes->begin(), bytes->end()) : std::vector<uint8_t>{};
}

TEST_F(ReadExchange, ReadSentInTwoBlocksComesBackInTwoCalledBlocksWithEveryRegisteredResult) {
    ipc_tools::ConnectionInfo registration;
    registration.config = "cfg";
    registration.client_options.insert("barcode_kits", std::string("kitA kitB"));
    registration.client_options.insert("align_ref", std::string("/data/ref.mmi"));
    registration.client_options.insert("bed_file", std::string("/data/regions.bed"));
    const std::string uid = connect(registration);
    // The first client registered gets the default prefix followed by 1.
    ASSERT_EQ(uid, "client-1");

    // The 16 samples make three windows of five, which give three bases and leave one sample
    // trimmed. The duration therefore covers all 16 samples.
    ReadHolder read = testkit::engine_read(5, CALLED_SAMPLES);
    read.metadata.insert("start_time", uint64_t{900});
    // Sizes 4 and 12 split the read into two blocks, so the called read also comes back as two
    // blocks.
    for (Message& block : raw_blocks(read, uid, {4, 12})) {
        EXPECT_EQ(exchange(std::move(block)).get_type(), MessageType::RAW_BLOCK_ACCEPTED);
    }

    const Message first = exchange(Message(MessageType::GET_FIRST_CALLED_BLOCK, uid, 1, ""));
    ASSERT_EQ(first.get_type(), MessageType::RETURN_FIRST_CALLED_BLOCK);
    const auto& block = block_of(first);
    EXPECT_EQ(block.read_tag(), 5u);
    EXPECT_EQ(block.block_count(), 2u);
    EXPECT_EQ(block.duration(), 16u);
    EXPECT_EQ(block.start_time(), 900u);
    EXPECT_EQ(block.strand_id()->str(), "strand-5");
    const auto& called = *block.called_block();
    EXPECT_EQ(called.sequence()->str(), "G");
    EXPECT_EQ(called.qstring()->str(), "'");
    EXPECT_EQ(bytes_of(called.moves()), (std::vector<uint8_t>{0}));
    // The first block carries "G" and the second "CT", yet sequence_length is 3, the length of the
    // whole read, not of this block.
    EXPECT_EQ(called.sequence_length(), 3u);
    EXPECT_EQ(called.trimmed_samples(), 1u);
    EXPECT_EQ(called.model_stride(), 5u);
    EXPECT_FLOAT_EQ(called.mean_qscore(), 23.0f / 3.0f);
    EXPECT_FLOAT_EQ(called.median(), 2.0f);
    EXPECT_FLOAT_EQ(called.scaling()->scaling_median(), 2.0f);
    EXPECT_EQ(called.basecall_type()->str(), "test_basecall");

    const auto& barcoding = *called.barcoding();
    EXPECT_EQ(barcoding.barcode_kit()->str(), "kitA");
    EXPECT_EQ(barcoding.barcode_arrangement()->str(), "barcode01") << "72 mod 12 + 1";
    EXPECT_EQ(barcoding.rear()->index(), 3);

    ASSERT_EQ(called.alignments()->size(), 1u);
    const auto& alignment = *called.alignments()->Get(0);
    EXPECT_EQ(alignment.Genome()->str(), "ref");
    // The SAM position 101 is 1-based. The BED line's start of 100 and the GenomeEnd of 103 span
    // the same three aligned bases.
    EXPECT_EQ(alignment.GenomeEnd(), 103);
    EXPECT_EQ(alignment.Direction(), '+');
    EXPECT_EQ(alignment.sam_record()->str(), "read-5\t0\tref\t101\t60\t3M\t*\t0\t0\tGCT\t'!2");
    EXPECT_EQ(alignment.BedHits(), 1);
    EXPECT_EQ(alignment.bed_lines()->str(), "ref\t100\t103\tread-5\t0\t+");

    // The next block is asked for by read tag 5 and strand id.
    const Message next = exchange(Message(MessageType::GET_NEXT_CALLED_BLOCK, uid, 5, "strand-5"));
    ASSERT_EQ(next.get_type(), MessageType::RETURN_NEXT_CALLED_BLOCK);
    EXPECT_EQ(block_of(next).block_index(), 1u);
    EXPECT_EQ(block_of(next).called_block()->sequence()->str(), "CT");
    EXPECT_EQ(block_of(next).called_block()->qstring()->str(), "!2");
    EXPECT_EQ(bytes_of(block_of(next).called_block()->moves()), (std::vector<uint8_t>{1, 1}));

    // The read had only two blocks, so a third request is refused. After that no read is pending,
    // which shows the read was fully handed over.
    EXPECT_THROW(exchange(Message(MessageType::GET_NEXT_CALLED_BLOCK, uid, 5, "strand-5")), ipc_tools::BadRequest);
    EXPECT_EQ(exchange(Message(MessageType::GET_FIRST_CALLED_BLOCK, uid, 1, "")).get_type(), MessageType::NONE_PENDING);
}

TEST_F(ReadExchange, BatchComesBackWholeInOrderAndWithoutUnaskedResults) {
    const std::string uid = connect(ipc_tools::ConnectionInfo{});
    const ReadHolder first = testkit::engine_read(1, CALLED_SAMPLES);
    const ReadHolder second = testkit::engine_read(2, testkit::ramp(12));
    // Before any data has been sent, nothing is pending.
    EXPECT_EQ(exchange(Message(MessageType::GET_FIRST_CALLED_BLOCK, uid, 0, "")).get_type(), MessageType::NONE_PENDING);
    EXPECT_EQ(exchange(batch({&first, &second}, uid)).get_type(), MessageType::BATCH_ACCEPTED);

    const Message reply = exchange(Message(MessageType::GET_FIRST_CALLED_BLOCK, uid, 0, ""));
    ASSERT_EQ(reply.get_type(), MessageType::RETURN_COMPLETED_BATCH);
    // The whole batch comes back in one reply, with the reads in the order they were sent.
    const auto* blocks = reply.get_message_data()->content_as_ReadBatchData()->blocks();
    ASSERT_EQ(blocks->size(), 2u);
    const std::vector<std::string> sequences = {"GCT", "AC"};  // ramp: windows begin with 0 and 5
    for (uint32_t i = 0; i < 2; ++i) {
        const auto& block = *blocks->Get(i);
        EXPECT_EQ(block.read_tag(), i + 1);
        EXPECT_EQ(block.block_count(), 1u);
        EXPECT_EQ(block.called_block()->sequence()->str(), sequences[i]);
        // The empty registration asked for no moves, barcoding or alignment, so each of these
        // fields is absent.
        EXPECT_EQ(block.called_block()->moves(), nullptr) << "moves were not asked for";
        EXPECT_EQ(block.called_block()->barcoding(), nullptr);
        EXPECT_EQ(block.called_block()->alignments(), nullptr);
    }
    EXPECT_EQ(exchange(Message(MessageType::NO_MORE_DATA, uid, 0, "")).get_type(), MessageType::SUCCESS);
}

TEST_F(ReadExchange, RefusesUnreadableRegistrationsAndBlocksOutOfOrder) {
    try {
        // A connection string the server cannot parse is refused, and the error text quotes the
        // options it could not read.
        exchange(Message(MessageType::CONNECT, "", 1, "cfg:>timeout_interval=soon"));
        ADD_FAILURE() << "registered";
    } catch (const ipc_tools::BadRequest& error) {
        EXPECT_STREQ(error.what(),
                     "Bad request message: CONNECT. Failed to parse barcoding options in connection "
                     "string: >timeout_interval=soon");
    }

    const std::string uid = connect(ipc_tools::ConnectionInfo{});
    const ReadHolder read = testkit::engine_read(8, testkit::ramp(30));
    auto blocks = raw_blocks(read, uid, {10, 10, 10});
    EXPECT_EQ(exchange(std::move(blocks[0])).get_type(), MessageType::RAW_BLOCK_ACCEPTED);
    // Skipping block 1 is refused, and read 8 never completes, so nothing becomes pending.
    EXPECT_THROW(exchange(std::move(blocks[2])), ipc_tools::BadRequest);
    EXPECT_EQ(exchange(Message(MessageType::GET_FIRST_CALLED_BLOCK, uid, 0, "")).get_type(), MessageType::NONE_PENDING);

    const std::string other_uid = connect(ipc_tools::ConnectionInfo{});
    EXPECT_NE(other_uid, uid);
    // The other client never sent block 0 of read 8, so its block 1 is out of order as well.
    EXPECT_THROW(exchange(std::move(raw_blocks(read, other_uid, {10, 10, 10})[1])), ipc_tools::BadRequest)
            << "reads are kept per client";
}

// A forged reply names a read the requesting client has in flight, the
// oldest called one first, else one still arriving; the server keeps it.
TEST_F(ReadExchange, ForgedReplyNamesAReadTheRequesterHasInFlight) {
    // Records the tag the forged behaviour is handed each time it is used.
    std::vector<uint32_t> named;
    const auto forge = test_server::Behaviour::forge_read([&named](uint32_t read_tag) {
        named.push_back(read_tag);
        return testkit::frame_bytes(Message(MessageType::NONE_PENDING, "", read_tag, ""));
    });
    // Forges the next four first-block requests. After that the server answers normally.
    m_server.add_rule(MessageType::GET_FIRST_CALLED_BLOCK, forge, 4);
    const std::string uid = connect(ipc_tools::ConnectionInfo{});
    const std::string other_uid = connect(ipc_tools::ConnectionInfo{});
    const ReadHolder arriving = testkit::engine_read(3, testkit::ramp(20));
    const ReadHolder called = testkit::engine_read(9, testkit::ramp(10));

    // The four forged replies name 0 while nothing is in flight, then read 3 while it is still
    // arriving, then read 9 once it is called, ahead of 3. The other client has nothing in flight,
    // so it gets 0.
    exchange(Message(MessageType::GET_FIRST_CALLED_BLOCK, uid, 0, ""));
    EXPECT_EQ(exchange(std::move(raw_blocks(arriving, uid, {10, 10})[0])).get_type(), MessageType::RAW_BLOCK_ACCEPTED);
    exchange(Message(MessageType::GET_FIRST_CALLED_BLOCK, uid, 0, ""));
    EXPECT_EQ(exchange(std::move(raw_blocks(called, uid, {10})[0])).get_type(), MessageType::RAW_BLOCK_ACCEPTED);
    exchange(Message(MessageType::GET_FIRST_CALLED_BLOCK, uid, 0, ""));
    exchange(Message(MessageType::GET_FIRST_CALLED_BLOCK, other_uid, 0, ""));
    EXPECT_EQ(named, (std::vector<uint32_t>{0, 3, 9, 0}));

    // The fifth request is answered normally, and read 9 is still there after being named.
    const Message kept = exchange(Message(MessageType::GET_FIRST_CALLED_BLOCK, uid, 0, ""));
    ASSERT_EQ(kept.get_type(), MessageType::RETURN_FIRST_CALLED_BLOCK);
    EXPECT_EQ(block_of(kept).read_tag(), 9u);
}

}  // namespace
