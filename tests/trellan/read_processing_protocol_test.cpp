// The read exchange against the test basecall server: pushing send units,
// pulling called reads, the end-of-data notice, and every reply that ends
// the exchange; and, against a scripted adapter, what happens to a batch of
// called reads while the next request is on the wire.

#include "trellan/read_processing_protocol.h"

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "engine_test_support.h"
#include "read_buffer_test_support.h"
#include "testing/called_blocks.h"
#include "testing/reads.h"
#include "testing/scripted_adapter.h"
#include "testing/test_basecall_server.h"
#include "testing/wait.h"
#include "trellan/read_buffer.h"
#include "trellan/request_broker_adapter.h"

namespace {

using engine_test::is_called;
using ipc_tools::MessageType;
using test_server::Behaviour;
using testkit::engine_read_ptr;
using testkit::engine_reads;
using testkit::wait_until;
using trellan::ConnectionError;
using trellan::ErrorState;

// The reply wait passed to prepare_connection; one test reopens with 20 ms instead.
constexpr uint32_t query_timeout_ms = 2000;

// A read buffer and a read exchange on one open connection to a test server,
// with the exchange running on a thread of its own once started.
class ExchangeRig {
public:
    // With a block size of 1000, a 2500-sample read goes out as three raw blocks, while two
    // 300-sample reads go as one batch.
    explicit ExchangeRig(uint64_t block_size = 1000) {
        buffer.set_block_size(block_size);
        buffer.set_max_input_queue_size(100);
        // Each test starts on an open connection that already carries an identifier.
        EXPECT_TRUE(adapter.prepare_connection(server.address(), query_timeout_ms));
        connect_as("client-7");
    }
    // stop must come before the wait. The exchange thread runs until it is stopped or fails, so
    // waiting first could hang the test.
    ~ExchangeRig() {
        protocol.stop();
        if (m_exchange.valid()) {
            m_exchange.wait();
        }
    }

    // What the engine does after a handshake under a new identifier.
    void connect_as(const std::string& connection_id) {
        buffer.set_connection_id(connection_id);
        protocol.set_connection_id(connection_id);
    }

    void start() {
        // launch::async forces a thread of its own; the future holds the ErrorState that
        // process_reads returns.
        m_exchange = std::async(std::launch::async, [this] { return protocol.process_reads(&buffer, &adapter); });
    }
    // The exchange's result once it has ended by itself.
    ErrorState result() {
        // Waits at most 20 s for the exchange to end; get then yields its result.
        EXPECT_EQ(m_exchange.wait_for(std::chrono::seconds(20)), std::future_status::ready);
        return m_exchange.get();
    }
    ErrorState stop() {
        protocol.stop();
        return result();
    }

    void queue(uint64_t read_tag, uint64_t samples) {
        auto read = engine_read_ptr(read_tag, samples);
        // An ASSERT in a void helper returns from the helper only, not from the calling test.
        ASSERT_EQ(buffer.queue_read(*read, 0), trellan::QueueReadResult::taken);
    }
    void queue_list(const std::vector<std::pair<uint64_t, uint64_t>>& reads) {
        auto list = engine_reads(reads);
        ASSERT_EQ(buffer.queue_reads(list, 0), trellan::QueueReadResult::taken);
    }
    bool wait_for_output(uint64_t count) {
        // Polls the buffer's output count until it reaches count or wait_until gives up.
        return wait_until([&] { return buffer.num_reads_out() >= count; });
    }
    interfaces::ReadList take_output() {
        interfaces::ReadList out;
        buffer.get_reads_out(out);
        return out;
    }

    test_server::TestBasecallServer server;
    trellan::ReadBuffer buffer;
    trellan::RequestBrokerAdapter adapter;
    trellan::ReadProcessingProtocol protocol;

private:
    std::future<ErrorState> m_exchange;
};

// Stopping before process_reads starts makes it return no_error at once: no unit is pushed and the
// read stays queued.
TEST(ReadProcessingProtocol, StopBeforeTheExchangeEndsItAtOnceWithoutError) {
    ExchangeRig rig;
    rig.queue(1, 500);
    rig.protocol.stop();
    const ErrorState result = rig.protocol.process_reads(&rig.buffer, &rig.adapter);
    EXPECT_EQ(trellan::to_string(result), "[no_error] ");
    EXPECT_TRUE(rig.server.requests(MessageType::PASS_READ_BATCH).empty());
    EXPECT_TRUE(rig.server.requests(MessageType::PASS_FIRST_RAW_BLOCK).empty());
    EXPECT_EQ(rig.buffer.num_queued_reads(), 1u);
}

TEST(ReadProcessingProtocol, NotReadyForAFirstBlockOffersTheSameUnitAgain) {
    ExchangeRig rig;
    // The first two PASS_FIRST_RAW_BLOCK requests are refused, so the third is accepted.
    rig.server.add_rule(MessageType::PASS_FIRST_RAW_BLOCK, Behaviour::not_ready(), 2);
    rig.queue(5, 2500);
    rig.start();
    ASSERT_TRUE(rig.wait_for_output(1));
    EXPECT_EQ(trellan::to_string(rig.stop()), "[no_error] ");

    const auto first_blocks = rig.server.requests(MessageType::PASS_FIRST_RAW_BLOCK);
    // The same first block is offered three times. 2500 samples over blocks of 1000 gives a
    // block_count of 3, and the raw data matches the first offer each time.
    ASSERT_EQ(first_blocks.size(), 3u);
    for (const auto& request : first_blocks) {
        ASSERT_EQ(request.blocks.size(), 1u);
        EXPECT_EQ(request.blocks[0].read_tag, 5u);
        EXPECT_EQ(request.blocks[0].block_count, 3u);
        EXPECT_EQ(request.blocks[0].raw_data, first_blocks[0].blocks[0].raw_data);
    }
    // After acceptance, each of the two remaining blocks goes as PASS_NEXT_RAW_BLOCK.
    EXPECT_EQ(rig.server.requests(MessageType::PASS_NEXT_RAW_BLOCK).size(), 2u);
    // The read was called in three blocks and fetched back in three.
    EXPECT_EQ(rig.server.requests(MessageType::GET_NEXT_CALLED_BLOCK).size(), 2u);
    const auto out = rig.take_output();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_TRUE(is_called(*out.front()));
}

TEST(ReadProcessingProtocol, RepliesThatEndThePush) {
    struct Case {
        std::string name;
        MessageType rule_on;
        Behaviour behaviour;
        std::vector<std::pair<uint64_t, uint64_t>> reads;  // as one list
        std::string error;
    };
    // Each case builds a fresh rig. The 2500- and 1500-sample reads go as raw blocks and the two
    // 300-sample reads as one batch, so each rule hits the kind of unit it names.
    const std::vector<Case> cases = {
            {"later block refused",
             MessageType::PASS_NEXT_RAW_BLOCK,
             Behaviour::not_ready(),
             {{5, 2500}},
             "[bad_reply] Server accepted first block of read, but then rejected subsequent block for read: 5"},
            {"batch answered as a raw block",
             MessageType::PASS_READ_BATCH,
             Behaviour::reply(MessageType::RAW_BLOCK_ACCEPTED),
             {{11, 300}, {12, 300}},
             "[invalid_response] Failed to push to server, invalid reply: RAW_BLOCK_ACCEPTED from basecall server "
             "when passing read batch with first read: 11. Connection id: client-7"},
            {"raw block answered as a batch",
             MessageType::PASS_FIRST_RAW_BLOCK,
             Behaviour::reply(MessageType::BATCH_ACCEPTED),
             {{21, 1500}},
             "[invalid_response] Failed to push to server, invalid reply: BATCH_ACCEPTED from basecall server "
             "when passing raw read data for read: 21. Connection id: client-7"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ExchangeRig rig;
        rig.server.add_rule(c.rule_on, c.behaviour);
        rig.queue_list(c.reads);
        rig.start();
        EXPECT_EQ(trellan::to_string(rig.result()), c.error);
        // The reads stay in the buffer: nothing is lost by a failed push.
        EXPECT_EQ(rig.buffer.num_queued_reads(), c.reads.size());
    }
}

TEST(ReadProcessingProtocol, NoMoreDataGoesOutOnceAfterThePullAndAgainOnANewConnection) {
    ExchangeRig rig;
    // The notice is set before any read is queued, showing that it is held back until a pull has
    // happened.
    rig.protocol.set_no_more_data();
    rig.start();
    // Idle: the notice waits for reads.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(rig.server.requests(MessageType::NO_MORE_DATA).empty());

    rig.queue(1, 500);
    ASSERT_TRUE(rig.wait_for_output(1));
    ASSERT_TRUE(wait_until([&] { return !rig.server.requests(MessageType::NO_MORE_DATA).empty(); }));
    // The server forgets the client: the exchange ends as a time-out.
    rig.server.add_rule(MessageType::PASS_FIRST_RAW_BLOCK, Behaviour::forget_client(), 1);
    rig.queue(2, 500);
    EXPECT_EQ(rig.result().code, ConnectionError::timed_out);

    // The first connection sends only one NO_MORE_DATA, right after its first pull, even though a
    // further read was pushed later.
    std::vector<std::string> names = rig.server.request_names();
    const std::vector<std::string> first_connection = {"PASS_FIRST_RAW_BLOCK", "GET_FIRST_CALLED_BLOCK", "NO_MORE_DATA",
                                                       "PASS_FIRST_RAW_BLOCK"};
    EXPECT_EQ(names, first_connection);

    // A fresh connection under a new identifier restarts the exchange. Read 2 is called on it, and
    // a second notice goes out carrying the new identifier.
    ASSERT_TRUE(rig.adapter.prepare_connection(rig.server.address(), query_timeout_ms));
    rig.connect_as("client-8");
    rig.start();
    ASSERT_TRUE(rig.wait_for_output(1));
    ASSERT_TRUE(wait_until([&] { return rig.server.requests(MessageType::NO_MORE_DATA).size() == 2; }));
    EXPECT_EQ(trellan::to_string(rig.stop()), "[no_error] ");
    const auto notices = rig.server.requests(MessageType::NO_MORE_DATA);
    ASSERT_EQ(notices.size(), 2u);
    EXPECT_EQ(notices[0].client_id, "client-7");
    EXPECT_EQ(notices[1].client_id, "client-8");
}

TEST(ReadProcessingProtocol, NonePendingWithValueOneReturnsTheReadsInFlightUncalled) {
    ExchangeRig rig;
    // Two rules answer the first pulls in turn. With them, reads 1 and 2 come back uncalled and
    // the exchange still goes on.
    rig.server.add_rule(MessageType::GET_FIRST_CALLED_BLOCK, Behaviour::reply(MessageType::NONE_PENDING), 1);
    rig.server.add_rule(MessageType::GET_FIRST_CALLED_BLOCK, Behaviour::lose_reads(), 1);
    rig.queue_list({{1, 300}, {2, 400}});
    rig.start();
    ASSERT_TRUE(rig.wait_for_output(2));
    // The exchange goes on: a later read is still called.
    rig.queue(3, 300);
    ASSERT_TRUE(rig.wait_for_output(3));
    EXPECT_EQ(trellan::to_string(rig.stop()), "[no_error] ");

    const auto out = rig.take_output();
    // Reads 1 and 2 come out uncalled and read 3 called, with nothing left in flight.
    EXPECT_EQ(testkit::tags_of(out), (std::vector<std::string>{"1", "2", "3"}));
    auto read = out.begin();
    EXPECT_FALSE(is_called(**read++));
    EXPECT_FALSE(is_called(**read++));
    EXPECT_TRUE(is_called(**read));
    EXPECT_EQ(rig.buffer.num_submitted_reads(), 0u);
}

TEST(ReadProcessingProtocol, CompletedBatchReplies) {
    using testkit::block_for;
    using testkit::completed_batch_frame;
    struct Case {
        std::string name;
        Behaviour reply;
        std::string error;  // empty: the exchange goes on
    };
    // Each frame answers the first pull for reads 1 and 2; block_for(1, 0, 0) gives read 1 a block
    // count of 0.
    const std::vector<Case> cases = {
            {"empty block list", Behaviour::raw_frame(completed_batch_frame({})), ""},
            {"no block list", Behaviour::raw_frame(completed_batch_frame({}, false)),
             "[bad_reply] Failed to pull from server, read batch without a block list."},
            {"a read named twice",
             Behaviour::raw_frame(completed_batch_frame({block_for(1), block_for(2), block_for(1)})),
             "[bad_reply] Failed to pull from server, read batch returns read tag 1 with sub tag 0 more than once."},
            {"a read not in flight", Behaviour::raw_frame(completed_batch_frame({block_for(1), block_for(99)})),
             "[invalid_response] Failed to pull from server, incorrectly formed read batch."},
            {"a block count of 0", Behaviour::raw_frame(completed_batch_frame({block_for(1, 0, 0)})),
             "[invalid_response] Failed to pull from server, incorrectly formed read batch."},
            {"another reply", Behaviour::reply(MessageType::BATCH_ACCEPTED),
             "[invalid_response] Failed to pull from server, invalid reply: BATCH_ACCEPTED"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ExchangeRig rig;
        rig.server.add_rule(MessageType::GET_FIRST_CALLED_BLOCK, c.reply, 1);
        rig.queue_list({{1, 300}, {2, 400}});
        rig.start();
        // An empty error means the exchange must keep going and deliver both reads.
        if (c.error.empty()) {
            ASSERT_TRUE(rig.wait_for_output(2));
            EXPECT_EQ(trellan::to_string(rig.stop()), "[no_error] ");
        } else {
            EXPECT_EQ(trellan::to_string(rig.result()), c.error);
            // Nothing was completed: both reads are still in flight.
            EXPECT_EQ(rig.buffer.num_submitted_reads(), 2u);
            EXPECT_EQ(rig.buffer.num_reads_out(), 0u);
        }
    }
}

TEST(ReadProcessingProtocol, ATimeOutWhileFetchingLaterBlocksOfABatchReadStaysATimeOut) {
    ExchangeRig rig;
    // Reopens with a 20 ms reply wait, so the silent server times out quickly.
    ASSERT_TRUE(rig.adapter.prepare_connection(rig.server.address(), 20));
    // Read 1 comes back with a block count of 2. That calls for a GET_NEXT_CALLED_BLOCK, which the
    // server never answers.
    rig.server.add_rule(
            MessageType::GET_FIRST_CALLED_BLOCK,
            Behaviour::raw_frame(testkit::completed_batch_frame({testkit::block_for(1, 0, 2), testkit::block_for(2)})),
            1);
    rig.server.add_rule(MessageType::GET_NEXT_CALLED_BLOCK, Behaviour::silent());
    rig.queue_list({{1, 300}, {2, 400}});
    rig.start();
    const ErrorState result = rig.result();
    EXPECT_EQ(result.code, ConnectionError::timed_out);
    // The time-out keeps its own code and message instead of becoming a batch error.
    EXPECT_EQ(result.message, "Timeout waiting for reply to request: GET_NEXT_CALLED_BLOCK");
    const auto next_blocks = rig.server.requests(MessageType::GET_NEXT_CALLED_BLOCK);
    ASSERT_EQ(next_blocks.size(), 1u);
    // Exactly one later-block request is made before the time-out; its fields are checked as they
    // were sent.
    EXPECT_EQ(next_blocks[0].value, 1u);
    EXPECT_EQ(next_blocks[0].text, "strand-1");
}

TEST(ReadProcessingProtocol, AFailedHeartbeatEndsThePassBeforeAnythingIsPushed) {
    ExchangeRig rig;
    // Every ping is answered with NOT_READY.
    rig.server.add_rule(MessageType::HEARTBEAT_PING, Behaviour::reply(MessageType::NOT_READY));
    rig.queue(1, 500);
    // Quiet for more than a second since the connection's own ping.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    rig.start();
    // A refused heartbeat ends the pass with invalid_response before any block is pushed.
    EXPECT_EQ(rig.result().code, ConnectionError::invalid_response);
    EXPECT_TRUE(rig.server.requests(MessageType::PASS_FIRST_RAW_BLOCK).empty());
    const auto pings = rig.server.requests(MessageType::HEARTBEAT_PING);
    // Two pings go out: one when the connection opens, and one from the exchange after the quiet
    // spell, carrying the connection's identifier.
    ASSERT_EQ(pings.size(), 2u);
    EXPECT_EQ(pings[1].client_id, "client-7");
}

// The exchange over a scripted adapter, on the test's own thread: batch
// units of two 300-sample reads each.
class BatchExchange : public ::testing::Test {
protected:
    // There is no server here. Replies come from the scripted adapter in the order they were
    // added, and process_reads runs on the test's thread until the script ends it.
    void SetUp() override {
        buffer.set_max_input_queue_size(100);
        buffer.set_connection_id("client-7");
        protocol.set_connection_id("client-7");
    }

    void queue_batch(uint64_t first_tag) {
        auto list = engine_reads({{first_tag, 300}, {first_tag + 1, 300}});
        ASSERT_EQ(buffer.queue_reads(list, 0), trellan::QueueReadResult::taken);
    }
    // Queues one BATCH_ACCEPTED reply for the next push.
    void accept() { adapter.add_reply(ipc_tools::Message(MessageType::BATCH_ACCEPTED, "", 0, "")); }
    void return_called(const std::vector<testkit::CalledBlockSpec>& blocks) {
        adapter.add_reply(testkit::completed_batch_frame(blocks));
    }
    ErrorState run() { return protocol.process_reads(&buffer, &adapter); }

    std::vector<std::string> request_names() const {
        std::vector<std::string> names;
        for (const auto& request : adapter.requests()) {
            names.push_back(ipc_tools::message_type_as_string(request.type));
        }
        return names;
    }
    // The reads out, each as "<tag>" (called) or "<tag>-" (uncalled).
    std::vector<std::string> take_output() {
        interfaces::ReadList out;
        buffer.get_reads_out(out);
        std::vector<std::string> reads;
        for (const auto& read : out) {
            reads.push_back(testkit::tag_text(read->read_tag, read->sub_tag) + (is_called(*read) ? "" : "-"));
        }
        return reads;
    }

    trellan::ReadBuffer buffer;
    testkit::ScriptedAdapter adapter;
    trellan::ReadProcessingProtocol protocol;
};

TEST_F(BatchExchange, ABatchIsCompletedEvenWhenTheNextRequestFails) {
    queue_batch(1);
    queue_batch(3);
    accept();
    return_called({testkit::block_for(1), testkit::block_for(2)});
    adapter.add_silence();  // the push of the second unit

    // The silent reply to the second push ends the exchange as a time-out.
    EXPECT_EQ(run().code, ConnectionError::timed_out);

    EXPECT_EQ(request_names(),
              (std::vector<std::string>{"PASS_READ_BATCH", "GET_FIRST_CALLED_BLOCK", "PASS_READ_BATCH"}));
    // The first batch was already pulled, so it is completed and output before the failure ends
    // the exchange.
    EXPECT_EQ(take_output(), (std::vector<std::string>{"1", "2"}));
    EXPECT_EQ(buffer.num_submitted_reads(), 0u);
    // The unit that failed is sent again on the next connection, and only it.
    buffer.set_connection_id("client-8");
    // A new identifier puts the failed batch of reads 3 and 4 back in the queue, and nothing goes
    // to output.
    EXPECT_EQ(buffer.num_queued_reads(), 2u);
    EXPECT_TRUE(take_output().empty());
}

TEST_F(BatchExchange, TheEndOfTheExchangeCompletesAWaitingBatch) {
    queue_batch(1);
    accept();
    // The called blocks come back in the order 2, then 1.
    return_called({testkit::block_for(2), testkit::block_for(1)});
    // The heartbeat check that starts the next pass fails: nothing more is sent.
    adapter.end_exchange_when([this] { return adapter.requests().size() == 2; });

    EXPECT_EQ(run().code, ConnectionError::timed_out);

    EXPECT_EQ(request_names(), (std::vector<std::string>{"PASS_READ_BATCH", "GET_FIRST_CALLED_BLOCK"}));
    // Output follows the order of the blocks, not the order of the tags.
    EXPECT_EQ(take_output(), (std::vector<std::string>{"2", "1"}));
}

TEST_F(BatchExchange, NoMoreDataFollowsThePullOfTheLastBatch) {
    // Set before the first push; the notice follows only after the pull that completes the last
    // batch.
    protocol.set_no_more_data();
    queue_batch(1);
    accept();
    return_called({testkit::block_for(1), testkit::block_for(2)});
    // The third scripted reply, which answers the third request, NO_MORE_DATA.
    adapter.add_reply(ipc_tools::Message(MessageType::NONE_PENDING, "", 0, ""));
    // The script ends once the buffer has nothing left, and run reports that as timed_out.
    adapter.end_exchange_when([this] { return buffer.all_reads_processed(); });

    EXPECT_EQ(run().code, ConnectionError::timed_out);

    EXPECT_EQ(request_names(), (std::vector<std::string>{"PASS_READ_BATCH", "GET_FIRST_CALLED_BLOCK", "NO_MORE_DATA"}));
    EXPECT_EQ(take_output(), (std::vector<std::string>{"1", "2"}));
}

TEST_F(BatchExchange, AReadAndItsSubReadInOneBatchAreWrittenInBlockOrder) {
    queue_batch(1);
    accept();
    testkit::CalledBlockSpec read = testkit::block_for(1);
    // Read 1's block carries its own scaling; the sub-read block after it carries its own
    // sequence.
    read.scaling = testkit::ScalingSpec{1.5f, 2.5f, std::nullopt};
    // block_for(1, 3) is sub-read 3 of read 1, which comes out as 1.3.
    testkit::CalledBlockSpec sub_read = testkit::block_for(1, 3);
    sub_read.sequence = "GG";
    return_called({read, sub_read, testkit::block_for(2)});
    adapter.end_exchange_when([this] { return buffer.all_reads_processed(); });

    EXPECT_EQ(run().code, ConnectionError::timed_out);

    interfaces::ReadList out;
    buffer.get_reads_out(out);
    ASSERT_EQ(testkit::tags_of(out), (std::vector<std::string>{"1", "1.3", "2"}));
    // The sub-read is a copy of its read as the block before it left it.
    const auto& copied = *std::next(out.begin());
    EXPECT_EQ(*copied->datasets.at(dataset::sequence).text, "GG");
    // The scaling is copied from read 1 as its block set it, while the sequence is the sub-read's
    // own.
    EXPECT_EQ(engine_test::value_of<float>(*copied, "scaling_median"), 1.5f);
}

TEST_F(BatchExchange, SubReadsInOneBatchCountAgainstTheLimitOneByOne) {
    queue_batch(1);
    accept();
    std::vector<testkit::CalledBlockSpec> blocks;
    // Builds one more sub-read than MAX_SUB_READS_PER_READ for read 1, all in one frame.
    for (uint32_t sub_tag = 1; sub_tag <= trellan::MAX_SUB_READS_PER_READ + 1; ++sub_tag) {
        blocks.push_back(testkit::block_for(1, sub_tag));
    }
    return_called(blocks);

    // Going over the limit within a single batch is reported as a malformed batch.
    EXPECT_EQ(trellan::to_string(run()),
              "[invalid_response] Failed to pull from server, incorrectly formed read batch.");

    // Neither read is completed: both stay in flight and none reaches output.
    EXPECT_EQ(buffer.num_submitted_reads(), 2u);
    EXPECT_EQ(buffer.num_reads_out(), 0u);
}

}  // namespace
