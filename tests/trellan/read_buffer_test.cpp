// The read buffer's queues: room counted in units, bounded waits, closed
// input, completion of reads and sub-reads, the output queue, the report.

#include "trellan/read_buffer.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/contract.h"
#include "common/state_formatter.h"
#include "common/synchronisation.h"
#include "read_buffer_test_support.h"
#include "tests/ipc_tools/builder_test_support.h"

namespace {

using namespace read_buffer_test;
using common::contract::ContractViolation;
using common::contract::ContractViolationPolicy;
using testing::ElementsAre;
using testing::UnorderedElementsAre;
using testkit::engine_read_ptr;
using testkit::engine_reads;
using testkit::tags_of;
using trellan::QueueReadResult;

constexpr uint64_t FOREVER = UINT64_MAX;
// Long enough never to run out while the test goes well; a fault fails instead of hanging.
constexpr uint64_t LONG_WAIT_MS = 20000;

// The report as callers read it: its entries, in order, and nothing else.
TEST(ReadBufferReport, NewBuffer) {
    trellan::ReadBuffer buffer;
    EXPECT_EQ(common::diagnostics::state::JsonFormatter()(report_of(buffer)),
              "\n{\n" + new_buffer_report_members("    ") + "}");
}

// Room is fewer queued units than the limit; a call that finds room queues
// all of its units; a producer then waits until units leave the queue.
TEST(ReadBufferRoom, CountedInUnitsAndWaitedFor) {
    constexpr uint64_t L = 3;
    trellan::ReadBuffer buffer;
    buffer.set_block_size(1000);
    buffer.set_max_input_queue_size(L);
    auto two_units = engine_reads({{1, 1500}, {2, 1500}});
    ASSERT_EQ(buffer.queue_reads(two_units, 0), QueueReadResult::taken);
    auto five_units = engine_reads({{3, 1500}, {4, 1500}, {5, 1500}, {6, 1500}, {7, 300}, {8, 300}});
    ASSERT_EQ(buffer.queue_reads(five_units, 0), QueueReadResult::taken);
    ASSERT_EQ(queued_units(buffer), L + 4);
    EXPECT_EQ(buffer.num_queued_reads(), 8u);

    auto late = engine_read_ptr(9, 500);
    EXPECT_EQ(buffer.queue_read(*late, 0), QueueReadResult::no_room);
    EXPECT_EQ(buffer.queue_read(*late, 20), QueueReadResult::no_room);
    EXPECT_EQ(late->read_tag, 9u);

    common::synchronisation::Flag waiting;
    std::atomic<bool> returned{false};
    QueueReadResult result = QueueReadResult::no_room;
    std::thread producer([&] {
        result = buffer.testable_queue_read(*late, LONG_WAIT_MS, &waiting);
        returned = true;
    });
    waiting.wait();
    for (int i = 0; i < 4; ++i) {
        buffer.reads_submitted();  // 7 units down to 3: still no room
    }
    EXPECT_FALSE(returned);
    buffer.reads_submitted();
    producer.join();
    EXPECT_EQ(result, QueueReadResult::taken);
    EXPECT_EQ(queued_units(buffer), L);
}

// The worker's idle wait ends when a unit is queued, not only at its limit.
TEST(ReadBufferRoom, IdleWorkerWakesWhenAUnitIsQueued) {
    trellan::ReadBuffer buffer;
    buffer.set_max_input_queue_size(1);
    buffer.wait_for_queued_reads(std::chrono::milliseconds(1));
    EXPECT_EQ(buffer.num_queued_reads(), 0u);

    const std::chrono::milliseconds limit(LONG_WAIT_MS);
    std::chrono::steady_clock::duration waited{};
    std::thread worker([&] {
        const auto start = std::chrono::steady_clock::now();
        buffer.wait_for_queued_reads(limit);
        waited = std::chrono::steady_clock::now() - start;
    });
    auto read = engine_read_ptr(1, 500);
    ASSERT_EQ(buffer.queue_read(*read, 0), QueueReadResult::taken);
    worker.join();
    EXPECT_LT(waited, limit / 2);
    EXPECT_EQ(buffer.num_queued_reads(), 1u);
    // With a unit queued the wait returns at once.
    buffer.wait_for_queued_reads(std::chrono::milliseconds(LONG_WAIT_MS));
}

TEST(ReadBufferRoom, LimitZeroTakesOnlyShortSingleReads) {
    trellan::ReadBuffer buffer;
    auto long_read = engine_read_ptr(1, 100);
    auto list = engine_reads({{2, 10}});
    auto short_read = engine_read_ptr(3, 99);
    EXPECT_EQ(buffer.queue_read(*long_read, 5), QueueReadResult::no_room);
    EXPECT_EQ(buffer.queue_reads(list, 5), QueueReadResult::no_room);
    EXPECT_EQ(buffer.queue_read(*short_read, 5), QueueReadResult::taken);
    EXPECT_THAT(tags_of(list), ElementsAre("2"));
    EXPECT_THAT(take_output(buffer), ElementsAre("3"));
}

TEST(ReadBufferRoom, EmptyListNeedsRoomAndOpenInput) {
    trellan::ReadBuffer buffer;
    interfaces::ReadList empty;
    EXPECT_EQ(buffer.queue_reads(empty, 0), QueueReadResult::no_room);
    buffer.set_max_input_queue_size(1);
    EXPECT_EQ(buffer.queue_reads(empty, 0), QueueReadResult::taken);
    buffer.set_no_more_data();
    EXPECT_EQ(buffer.queue_reads(empty, 0), QueueReadResult::input_closed);
    EXPECT_TRUE(buffer.all_reads_processed());
}

TEST(ReadBufferClosedInput, RefusesAllButShortSingleReads) {
    trellan::ReadBuffer buffer;
    buffer.set_max_input_queue_size(10);
    buffer.set_no_more_data();
    auto long_read = engine_read_ptr(1, 500);
    auto short_read = engine_read_ptr(2, 50);
    auto short_list = engine_reads({{3, 50}, {4, 60}});
    EXPECT_EQ(buffer.queue_read(*long_read, FOREVER), QueueReadResult::input_closed);
    EXPECT_EQ(buffer.queue_read(*short_read, 0), QueueReadResult::taken);
    EXPECT_EQ(buffer.queue_reads(short_list, FOREVER), QueueReadResult::input_closed);
    EXPECT_THAT(tags_of(short_list), ElementsAre("3", "4"));
    EXPECT_THAT(take_output(buffer), ElementsAre("2"));
}

TEST(ReadBufferClosedInput, WakesWaitingProducers) {
    trellan::ReadBuffer buffer;
    auto read = engine_read_ptr(1, 500);
    auto list = engine_reads({{2, 500}});
    common::synchronisation::Flag single_waiting;
    QueueReadResult single = QueueReadResult::taken;
    QueueReadResult listed = QueueReadResult::taken;
    std::thread single_producer([&] { single = buffer.testable_queue_read(*read, FOREVER, &single_waiting); });
    std::thread list_producer([&] { listed = buffer.queue_reads(list, FOREVER); });
    single_waiting.wait();
    buffer.set_no_more_data();
    single_producer.join();
    list_producer.join();
    EXPECT_EQ(single, QueueReadResult::input_closed);
    EXPECT_EQ(listed, QueueReadResult::input_closed);
    EXPECT_EQ(read->read_tag, 1u);
    EXPECT_THAT(tags_of(list), ElementsAre("2"));
}

TEST(ReadBufferDestruction, WaitingProducerGetsItsReadBack) {
    auto buffer = std::make_unique<trellan::ReadBuffer>();
    auto read = engine_read_ptr(1, 500);
    common::synchronisation::Flag waiting;
    QueueReadResult result = QueueReadResult::taken;
    std::thread producer([&, raw = buffer.get()] { result = raw->testable_queue_read(*read, FOREVER, &waiting); });
    waiting.wait();
    buffer.reset();
    producer.join();
    EXPECT_EQ(result, QueueReadResult::input_closed);
    EXPECT_EQ(read->read_tag, 1u);
}

// Sub-reads come back before their read and wait for it; the read is handed
// out first, its sub-reads right behind it.
TEST(ReadBufferCompletion, SubReadsFollowTheirRead) {
    trellan::ReadBuffer buffer;
    buffer.set_max_input_queue_size(10);
    auto list = engine_reads({{1, 200}, {2, 200}, {3, 200}});
    ASSERT_EQ(buffer.queue_reads(list, 0), QueueReadResult::taken);
    buffer.reads_submitted();

    add_sub_read(buffer, 1, 1);
    buffer.sub_read_retrieved(1, 1);
    EXPECT_EQ(buffer.num_reads_out(), 0u) << "held until its read completes";
    buffer.read_retrieved(1);
    EXPECT_THAT(take_output(buffer), ElementsAre("1", "1.1"));

    auto* sub_a = add_sub_read(buffer, 2, 1);
    auto* sub_b = add_sub_read(buffer, 2, 2);
    buffer.reads_retrieved({sub_a, sub_b, buffer.get_submitted_read_holder(2)});
    const auto out = take_output(buffer);
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0], "2");
    EXPECT_THAT(std::vector<std::string>(out.begin() + 1, out.end()), UnorderedElementsAre("2.1", "2.2"));

    // A sub-read completed after its read in the same reply is not held for ever.
    auto* late = add_sub_read(buffer, 3, 4);
    buffer.reads_retrieved({buffer.get_submitted_read_holder(3), late});
    EXPECT_THAT(take_output(buffer), ElementsAre("3", "3.4"));
    EXPECT_TRUE(buffer.all_reads_processed());
}

TEST(ReadBufferCompletion, FirstStoredSubReadIsKept) {
    trellan::ReadBuffer buffer;
    interfaces::ReadHolder first;
    first.read_tag = 1;
    first.sub_tag = 2;
    first.metadata.insert("which", "first");
    auto* stored = buffer.add_temp_sub_read(first);
    interfaces::ReadHolder second;
    second.read_tag = 1;
    second.sub_tag = 2;
    EXPECT_EQ(buffer.add_temp_sub_read(second), stored);
    EXPECT_EQ(stored->get_by_name("which"), "first");
}

// Every read held keeps its place in the output queue; a sub-read that
// replaces a held one takes over its place, so a server repeating a sub-read
// cannot make the places grow.
TEST(ReadBufferCompletion, ARepeatedSubReadKeepsOnePlace) {
    trellan::ReadBuffer buffer;
    buffer.set_max_input_queue_size(1);
    submit_in_flight(buffer, 1, 500);
    for (int repeat = 0; repeat < 1000; ++repeat) {
        add_sub_read(buffer, 1, 1);
        add_sub_read(buffer, 1, 1);  // stored already: the first is kept
        buffer.sub_read_retrieved(1, 1);
    }
    EXPECT_EQ(buffer.num_output_places(), 2u) << "the read and its one held sub-read";
    buffer.read_retrieved(1);
    EXPECT_THAT(take_output(buffer), ElementsAre("1", "1.1"));
    EXPECT_EQ(buffer.num_output_places(), 0u);
}

// A reply that broke off leaves a sub-read stored and not completed. Once the
// reads in flight leave (lost by the server, sent again on a new connection,
// or handed back as the engine stops), no reply can complete it: it goes, so
// that a later read of the same tag gets a sub-read of its own.
TEST(ReadBufferCompletion, AStoredSubReadGoesWithTheReadsInFlight) {
    const struct {
        const char* description;
        std::function<void(trellan::ReadBuffer&)> end;
    } cases[] = {
            {"lost by the server", [](trellan::ReadBuffer& buffer) { buffer.clear_submitted_reads(); }},
            {"a new connection", [](trellan::ReadBuffer& buffer) { buffer.set_connection_id("second"); }},
            {"the engine stops", [](trellan::ReadBuffer& buffer) { buffer.return_unfinished_reads(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.description);
        trellan::ReadBuffer buffer;
        buffer.set_max_input_queue_size(10);
        submit_in_flight(buffer, 1, 500);
        add_sub_read(buffer, 1, 1)->metadata.insert("stale", std::string("yes"));

        c.end(buffer);
        EXPECT_EQ(buffer.num_output_places(), buffer.num_queued_reads()) << "only the reads resent keep a place";
        if (buffer.num_queued_reads() == 0) {
            EXPECT_THAT(take_output(buffer), ElementsAre("1"));
            continue;
        }
        // Sent again, the read is split anew.
        buffer.reads_submitted();
        EXPECT_FALSE(add_sub_read(buffer, 1, 1)->metadata.exists("stale"));
        buffer.sub_read_retrieved(1, 1);
        buffer.read_retrieved(1);
        EXPECT_THAT(take_output(buffer), ElementsAre("1", "1.1"));
    }
}

TEST(ReadBufferCompletion, UnknownTagsThrowAndChangeNothing) {
    trellan::ReadBuffer buffer;
    buffer.set_max_input_queue_size(10);
    submit_in_flight(buffer, 1, 500);
    for (const auto& retrieve : std::vector<std::function<void()>>{[&] { buffer.read_retrieved(2); },
                                                                   [&] { buffer.sub_read_retrieved(1, 1); }}) {
        try {
            retrieve();
            ADD_FAILURE() << "no exception";
        } catch (const std::out_of_range& failure) {
            EXPECT_STREQ(failure.what(), "map::at");
        }
    }
    EXPECT_EQ(buffer.num_submitted_reads(), 1u);
    EXPECT_EQ(buffer.num_reads_out(), 0u);
    EXPECT_EQ(buffer.get_submitted_read_holder(2), nullptr);
}

TEST(ReadBufferOutput, AppendsInOrderAndCountsAsProcessed) {
    trellan::ReadBuffer buffer;
    interfaces::ReadList out = engine_reads({{100, 10}});
    buffer.get_reads_out(out);
    EXPECT_THAT(tags_of(out), ElementsAre("100"));

    for (uint64_t read_tag : {3, 1, 2}) {
        auto read = engine_read_ptr(read_tag, 10);
        buffer.queue_read(*read, 0);
    }
    EXPECT_TRUE(buffer.all_reads_processed()) << "reads waiting for collection do not count";
    EXPECT_EQ(buffer.num_reads_out(), 3u);
    buffer.get_reads_out(out);
    EXPECT_THAT(tags_of(out), ElementsAre("100", "3", "1", "2"));
    EXPECT_EQ(buffer.num_reads_out(), 0u);
}

// Reads the server lost, and reads left when the engine stops, come back
// uncalled instead of being destroyed.
TEST(ReadBufferOutput, LostAndUnfinishedReadsComeBackUncalled) {
    trellan::ReadBuffer buffer;
    buffer.set_max_input_queue_size(10);
    auto list = engine_reads({{3, 200}, {1, 200}});
    ASSERT_EQ(buffer.queue_reads(list, 0), QueueReadResult::taken);
    buffer.reads_submitted();
    buffer.clear_submitted_reads();
    EXPECT_EQ(buffer.num_submitted_reads(), 0u);
    EXPECT_THAT(take_output(buffer), ElementsAre("1", "3"));

    auto in_flight = engine_reads({{5, 200}, {4, 200}});
    ASSERT_EQ(buffer.queue_reads(in_flight, 0), QueueReadResult::taken);
    buffer.reads_submitted();
    auto queued = engine_reads({{7, 300000}, {6, 200}});
    ASSERT_EQ(buffer.queue_reads(queued, 0), QueueReadResult::taken);
    buffer.return_unfinished_reads();
    EXPECT_TRUE(buffer.all_reads_processed());
    EXPECT_EQ(buffer.num_queued_reads(), 0u);
    EXPECT_THAT(take_output(buffer), ElementsAre("4", "5", "7", "6"));
}

TEST(ReadBufferContracts, BlockSizeZeroAndMissingUnits) {
    ipc_test::ContractPolicy policy(ContractViolationPolicy::throw_exception);
    trellan::ReadBuffer buffer;
    EXPECT_THROW(buffer.set_block_size(0), ContractViolation);
    EXPECT_EQ(reported_number(buffer, "m_block_size "), 256000u);
    EXPECT_THROW(buffer.next_read_messages(), ContractViolation);
    EXPECT_THROW(buffer.reads_submitted(), ContractViolation);
}

}  // namespace
