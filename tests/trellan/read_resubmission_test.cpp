// A new connection: queued and in-flight reads are resent as raw-block units
// for the new identifier, until resubmission gives up on the reads in flight.

#include <chrono>
#include <new>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/synchronisation.h"
#include "read_buffer_test_support.h"
#include "testing/failing_allocations.h"
#include "trellan/read_buffer.h"

namespace {

using namespace read_buffer_test;
using testing::Each;
using testing::ElementsAre;
using testkit::engine_read_ptr;
using testkit::engine_reads;
using testkit::tags_of;
using trellan::QueueReadResult;

// Long enough never to run out while the test goes well; a fault fails instead of hanging.
constexpr uint64_t LONG_WAIT_MS = 20000;

// A buffer with block size 1000 and room for @p units send units.
std::unique_ptr<trellan::ReadBuffer> make_buffer(uint64_t units = 100) {
    auto buffer = std::make_unique<trellan::ReadBuffer>();
    buffer->set_block_size(1000);
    buffer->set_max_input_queue_size(units);
    return buffer;
}

void queue(trellan::ReadBuffer& buffer, uint64_t read_tag, uint64_t samples) {
    auto read = engine_read_ptr(read_tag, samples);
    ASSERT_EQ(buffer.queue_read(*read, 0), QueueReadResult::taken);
}

void queue_list(trellan::ReadBuffer& buffer, const std::vector<std::pair<uint64_t, uint64_t>>& reads) {
    auto list = engine_reads(reads);
    ASSERT_EQ(buffer.queue_reads(list, 0), QueueReadResult::taken);
}

TEST(Resubmission, NothingToResend) {
    auto buffer = make_buffer();
    buffer->set_connection_id("first");
    EXPECT_TRUE(buffer->all_reads_processed());
    EXPECT_EQ(buffer->num_reads_out(), 0u);
    EXPECT_EQ(boost::any_cast<std::string>(report_of(*buffer).back().value), "first");
}

TEST(Resubmission, BatchesAndReadsInFlightBecomeRawUnitsForTheNewIdentifier) {
    auto buffer = make_buffer();
    buffer->set_connection_id("old");
    submit_in_flight(*buffer, 9, 500);
    queue_list(*buffer, {{1, 300}, {2, 300}, {3, 300}});
    queue_list(*buffer, {{4, 300}, {5, 300}, {6, 300}});
    ASSERT_EQ(queued_units(*buffer), 2u);

    buffer->set_connection_id("new");
    EXPECT_EQ(buffer->num_queued_reads(), 7u);
    EXPECT_EQ(buffer->num_submitted_reads(), 0u);
    const auto units = send_all_units(*buffer);
    EXPECT_THAT(descriptions(units), ElementsAre("raw 9: 500", "raw 1: 300", "raw 2: 300", "raw 3: 300", "raw 4: 300",
                                                 "raw 5: 300", "raw 6: 300"));
    for (const auto& unit : units) {
        EXPECT_THAT(unit.client_ids, Each(std::string("new")));
    }
}

struct GiveUpCase {
    const char* name;
    bool set_limit;
    uint64_t limit;
    int give_up_at;  // the new connection that no longer resends
};

void PrintTo(const GiveUpCase& c, std::ostream* out) {
    *out << c.name;
}

class ResubmissionLimit : public testing::TestWithParam<GiveUpCase> {};

// Read 1 is in flight at every new connection, read 2 only at the last; at
// the connection that takes read 1 past the limit both come back uncalled,
// while the queued read 3 is still resent.
TEST_P(ResubmissionLimit, GivesUpOnEveryReadInFlight) {
    const GiveUpCase& c = GetParam();
    auto buffer = make_buffer();
    if (c.set_limit) {
        buffer->set_max_read_failures(c.limit);
    }
    submit_in_flight(*buffer, 1, 500);
    for (int connection = 1; connection < c.give_up_at; ++connection) {
        buffer->set_connection_id("c" + std::to_string(connection));
        ASSERT_EQ(buffer->num_reads_out(), 0u) << "connection " << connection;
        ASSERT_EQ(describe_unit(buffer->next_read_messages()).description, "raw 1: 500");
        buffer->reads_submitted();
    }
    submit_in_flight(*buffer, 2, 500);
    queue(*buffer, 3, 500);

    buffer->set_connection_id("last");
    interfaces::ReadList returned;
    buffer->get_reads_out(returned);
    EXPECT_THAT(tags_of(returned), ElementsAre("1", "2"));
    EXPECT_FALSE(returned.front()->datasets.count(dataset::sequence)) << "returned without called results";
    const auto units = send_all_units(*buffer);
    EXPECT_THAT(descriptions(units), ElementsAre("raw 3: 500"));
    EXPECT_THAT(units[0].client_ids, ElementsAre("last"));

    if (c.limit > 0) {
        // Every count was forgotten: read 1, passed again, is resent with read 3.
        ASSERT_EQ(buffer->queue_read(*returned.front(), 0), QueueReadResult::taken);
        buffer->reads_submitted();
        buffer->set_connection_id("again");
        EXPECT_EQ(buffer->num_reads_out(), 0u);
        EXPECT_THAT(descriptions(send_all_units(*buffer)), ElementsAre("raw 1: 500", "raw 3: 500"));
    }
}

INSTANTIATE_TEST_SUITE_P(ReadBuffer, ResubmissionLimit,
                         testing::Values(GiveUpCase{"default_ten", false, 10, 11}, GiveUpCase{"zero", true, 0, 1},
                                         GiveUpCase{"two", true, 2, 3}),
                         [](const testing::TestParamInfo<GiveUpCase>& info) { return info.param.name; });

TEST(Resubmission, CompletedReadsCountIsForgotten) {
    auto buffer = make_buffer();
    buffer->set_max_read_failures(1);
    submit_in_flight(*buffer, 5, 500);
    buffer->set_connection_id("a");  // read 5 in flight once
    buffer->reads_submitted();
    buffer->read_retrieved(5);
    EXPECT_THAT(take_output(*buffer), ElementsAre("5"));

    submit_in_flight(*buffer, 5, 500);  // a new read under the same tag
    buffer->set_connection_id("b");
    EXPECT_EQ(buffer->num_reads_out(), 0u) << "the new read starts from zero";
    EXPECT_THAT(descriptions(send_all_units(*buffer)), ElementsAre("raw 5: 500"));
}

TEST(Resubmission, ClosedInputStillResends) {
    auto buffer = make_buffer();
    submit_in_flight(*buffer, 1, 500);
    queue_list(*buffer, {{2, 300}, {3, 300}});
    buffer->set_no_more_data();
    buffer->set_connection_id("b");
    EXPECT_THAT(descriptions(send_all_units(*buffer)), ElementsAre("raw 1: 500", "raw 2: 300", "raw 3: 300"));
}

TEST(Resubmission, HeldSubReadsStayWithTheirRead) {
    for (const bool give_up : {false, true}) {
        SCOPED_TRACE(give_up ? "given up" : "resent");
        auto buffer = make_buffer();
        buffer->set_max_read_failures(give_up ? 0 : 10);
        submit_in_flight(*buffer, 1, 500);
        add_sub_read(*buffer, 1, 1);
        buffer->sub_read_retrieved(1, 1);

        buffer->set_connection_id("b");
        if (!give_up) {
            EXPECT_EQ(buffer->num_reads_out(), 0u);
            buffer->reads_submitted();
            buffer->read_retrieved(1);
        }
        EXPECT_THAT(take_output(*buffer), ElementsAre("1", "1.1"));
    }
}

// A reply that failed part-way can leave an in-flight read's metadata
// rewritten; resending must neither lose the read nor cut past its samples.
TEST(Resubmission, ReadsRewrittenInFlight) {
    auto buffer = make_buffer();
    submit_in_flight(*buffer, 1, 500);
    submit_in_flight(*buffer, 2, 500);
    buffer->get_submitted_read_holder(1)->metadata.remove("sampling_rate");
    buffer->get_submitted_read_holder(2)->metadata.insert("duration", uint64_t{5000});

    buffer->set_connection_id("b");
    EXPECT_THAT(take_output(*buffer), ElementsAre("1"));
    EXPECT_THAT(descriptions(send_all_units(*buffer)), ElementsAre("raw 2: 500"));
}

// Building the messages again can fail for want of memory, which is no read's
// fault: the call fails (the worker then ends the connection), and every read
// it held comes back uncalled rather than being lost or resent.
TEST(Resubmission, APlatformFailureWhileResendingLosesNoRead) {
    auto buffer = make_buffer();
    constexpr uint64_t samples = 50000;
    // Sent in small blocks first, whose buffers are not kept for reuse; resent
    // in one block each, whose buffer alone is large enough to be made to fail.
    buffer->set_block_size(samples / 4);
    submit_in_flight(*buffer, 1, samples);
    submit_in_flight(*buffer, 2, samples);
    queue(*buffer, 3, samples);
    buffer->set_block_size(samples);
    {
        testkit::FailingAllocations no_large_buffers(2 * samples);
        EXPECT_THROW(buffer->set_connection_id("b"), std::bad_alloc);
        EXPECT_GT(no_large_buffers.failures(), 0u);
    }
    EXPECT_TRUE(buffer->all_reads_processed());
    interfaces::ReadList returned;
    buffer->get_reads_out(returned);
    EXPECT_THAT(tags_of(returned), ElementsAre("1", "2", "3"));
    for (const auto& read : returned) {
        EXPECT_EQ(read->datasets.at(dataset::raw_data).count, samples) << "returned whole";
        EXPECT_FALSE(read->datasets.count(dataset::sequence)) << "returned without called results";
    }
}

// A unit built while the previous connection was current, but queued after
// the new one was set, is rebuilt for the new identifier.
TEST(Resubmission, UnitBuiltBeforeAReconnectionCarriesTheNewIdentifier) {
    auto buffer = make_buffer(1);
    buffer->set_connection_id("old");
    queue(*buffer, 1, 500);  // the queue is full

    auto read = engine_read_ptr(2, 500);
    common::synchronisation::Flag waiting;
    QueueReadResult single = QueueReadResult::no_room;
    std::thread single_producer([&] { single = buffer->testable_queue_read(*read, LONG_WAIT_MS, &waiting); });
    waiting.wait();  // built for "old", now waiting for room
    buffer->set_connection_id("new");
    buffer->reads_submitted();
    single_producer.join();
    ASSERT_EQ(single, QueueReadResult::taken);
    auto units = send_all_units(*buffer);
    EXPECT_THAT(descriptions(units), ElementsAre("raw 2: 500"));
    EXPECT_THAT(units[0].client_ids, ElementsAre("new"));
    buffer->read_retrieved(1);
    buffer->read_retrieved(2);

    // A list has no flag to show it waits; the pause makes it very likely
    // that it built its batch before the change (if not, it built for "new").
    queue(*buffer, 3, 500);
    auto list = engine_reads({{4, 300}, {5, 300}});
    QueueReadResult listed = QueueReadResult::no_room;
    std::thread list_producer([&] { listed = buffer->queue_reads(list, LONG_WAIT_MS); });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    buffer->set_connection_id("newer");
    buffer->reads_submitted();
    list_producer.join();
    ASSERT_EQ(listed, QueueReadResult::taken);
    units = send_all_units(*buffer);
    EXPECT_THAT(descriptions(units), ElementsAre("batch 4,5"));
    EXPECT_THAT(units[0].client_ids, ElementsAre("newer"));
}

}  // namespace
