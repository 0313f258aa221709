// Which reads travel how: raw-block units, batch units, reads never sent; the
// messages of each unit; a refused list given back in order.

#include "trellan/send_units.h"

#include <functional>
#include <new>
#include <optional>
#include <stdexcept>
#include <system_error>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "read_buffer_test_support.h"
#include "trellan/read_buffer.h"

namespace {

using namespace read_buffer_test;
using testing::ElementsAre;
using testing::ElementsAreArray;
using testkit::engine_read_ptr;
using testkit::engine_reads;
using testkit::tags_of;
using trellan::QueueReadResult;

// Block size used by the table cases: a read of up to B samples fits one block or a batch, and
// anything longer is cut into B-sample blocks.
constexpr uint64_t B = 1000;

// One row of the unit table: how the reads are queued, and what the buffer must produce from them.
struct UnitCase {
    const char* name;
    bool as_list;                                      // queue_reads with all reads, else queue_read of each
    std::vector<std::pair<uint64_t, uint64_t>> reads;  // tag, samples
    // Descriptions of the send units in the order they are sent, e.g. "raw 2: 1000+1000" for a
    // read cut into two blocks, or "batch 1,2" for one batch message holding two reads.
    std::vector<std::string> units;
    // Tags of reads too short to send, which go straight to the output queue as soon as they are
    // queued.
    std::vector<std::string> output;  // reads never sent
};

// Lets gtest print a failing parameter by its case name instead of as a byte dump.
void PrintTo(const UnitCase& c, std::ostream* out) {
    *out << c.name;
}

class SendUnitTable : public testing::TestWithParam<UnitCase> {};

// Queues the case's reads, then checks the short reads in the output queue before any unit is
// sent, and only then the units themselves.
TEST_P(SendUnitTable, DurationsBecomeTheseUnits) {
    const UnitCase& c = GetParam();
    trellan::ReadBuffer buffer;
    buffer.set_block_size(B);
    // Room for far more reads than any case queues, so no case is refused for lack of space.
    buffer.set_max_input_queue_size(100);
    if (c.as_list) {
        auto list = engine_reads(c.reads);
        ASSERT_EQ(buffer.queue_reads(list, 0), QueueReadResult::taken);
        // A taken list is emptied, because every read is moved out of it into the buffer, the
        // short ones included.
        EXPECT_TRUE(list.empty());
    } else {
        for (const auto& [read_tag, samples] : c.reads) {
            auto read = engine_read_ptr(read_tag, samples);
            ASSERT_EQ(buffer.queue_read(*read, 0), QueueReadResult::taken);
            // A moved-from read has its tag reset to zero, which is how the test sees that the
            // buffer took the read rather than a copy.
            EXPECT_EQ(read->read_tag, 0u) << "the read was moved into the buffer";
        }
    }
    // The output queue is read before sending, which shows that short reads never wait behind the
    // send units.
    EXPECT_THAT(take_output(buffer), ElementsAreArray(c.output));
    EXPECT_THAT(descriptions(send_all_units(buffer)), ElementsAreArray(c.units));
}

// The cases show that a read queued alone is always sent as raw blocks, even when it fits one
// block, while a read in a list goes raw only when it exceeds B or when the table's order puts it
// there. Reads under 100 samples, zero included, are never sent. The last lambda names each test
// after its case, so case names must stay valid identifiers.
INSTANTIATE_TEST_SUITE_P(
        ReadBuffer, SendUnitTable,
        testing::Values(
                UnitCase{"single_99_never_sent", false, {{1, 99}}, {}, {"1"}},
                UnitCase{"single_0_never_sent", false, {{1, 0}}, {}, {"1"}},
                UnitCase{"single_100_sent", false, {{1, 100}}, {"raw 1: 100"}, {}},
                UnitCase{"single_B_one_block", false, {{1, B}}, {"raw 1: 1000"}, {}},
                UnitCase{"single_B_plus_1_two_blocks", false, {{1, B + 1}}, {"raw 1: 1000+1"}, {}},
                UnitCase{"single_reads_never_batched", false, {{1, 300}, {2, 300}}, {"raw 1: 300", "raw 2: 300"}, {}},
                UnitCase{"list_B_is_a_batch", true, {{1, B}}, {"batch 1"}, {}},
                UnitCase{"list_B_plus_1_is_long", true, {{1, B + 1}}, {"raw 1: 1000+1"}, {}},
                UnitCase{"list_of_one_is_a_batch", true, {{1, 100}}, {"batch 1"}, {}},
                UnitCase{"three_summing_to_B", true, {{1, 300}, {2, 300}, {3, 400}}, {"batch 1,2,3"}, {}},
                UnitCase{"three_summing_to_B_plus_1",
                         true,
                         {{1, 300}, {2, 300}, {3, 401}},
                         {"batch 1,2", "batch 3"},
                         {}},
                UnitCase{"raw_units_before_batches",
                         true,
                         {{1, 600}, {2, 2000}, {3, 600}},
                         {"raw 2: 1000+1000", "raw 1: 600", "batch 3"},
                         {}},
                UnitCase{"every_read_0_6_B",
                         true,
                         {{1, 600}, {2, 600}, {3, 600}, {4, 600}},
                         {"raw 1: 600", "raw 2: 600", "raw 3: 600", "batch 4"},
                         {}},
                UnitCase{"short_reads_of_a_list", true, {{1, 50}, {2, 600}, {3, 99}}, {"batch 2"}, {"1", "3"}}),
        [](const testing::TestParamInfo<UnitCase>& info) { return info.param.name; });

// With a block size of 40, a 100-sample read becomes ceil(100 / 40) = 3 blocks of 40, 40 and 20
// samples.
TEST(SendUnitMessages, RawBlocksCarryTheirStretchOfSamples) {
    trellan::ReadBuffer buffer;
    buffer.set_block_size(40);
    // One input slot is enough here, because a single read is queued.
    buffer.set_max_input_queue_size(1);
    buffer.set_connection_id("conn-1");
    auto read = engine_read_ptr(7, 100);
    ASSERT_EQ(buffer.queue_read(*read, 0), QueueReadResult::taken);

    // Returns the messages of the first pending unit: here, every block of read 7.
    const auto& messages = buffer.next_read_messages();
    ASSERT_EQ(messages.size(), 3u);
    const std::vector<uint32_t> counts{40, 40, 20};
    for (uint32_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        // Only block 0 is marked as the first; each later block of the same read uses the
        // next-block type, so the receiver can tell where a read starts.
        EXPECT_EQ(messages[i].get_type(),
                  i == 0 ? ipc_tools::MessageType::PASS_FIRST_RAW_BLOCK : ipc_tools::MessageType::PASS_NEXT_RAW_BLOCK);
        const auto* data = messages[i].get_message_data();
        EXPECT_EQ(data->version()->major(), 20u);
        EXPECT_EQ(data->client_id()->str(), "conn-1");
        const auto* block = data->content_as_ReadBlockData();
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(block->read_tag(), 7u);
        EXPECT_EQ(block->block_index(), i);
        EXPECT_EQ(block->block_count(), 3u);
        // Each block carries the whole read's duration, not its own sample count.
        EXPECT_EQ(block->duration(), 100u);
        ASSERT_EQ(block->raw_data()->size(), counts[i]);
        // The test reads hold samples equal to their index, so the first sample of block i must
        // equal its start offset, 40 * i.
        EXPECT_EQ(block->raw_data()->Get(0), static_cast<int16_t>(40 * i)) << "block starts at its offset";
    }
}

// Reads of 100, 200 and 300 samples are queued as a list and travel as one batch message, kept in
// list order.
TEST(SendUnitMessages, BatchHoldsEachReadWholeInOrder) {
    trellan::ReadBuffer buffer;
    buffer.set_max_input_queue_size(1);
    auto list = engine_reads({{11, 100}, {12, 200}, {13, 300}});
    ASSERT_EQ(buffer.queue_reads(list, 0), QueueReadResult::taken);

    const auto& messages = buffer.next_read_messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].get_type(), ipc_tools::MessageType::PASS_READ_BATCH);
    const auto* data = messages[0].get_message_data();
    // set_connection_id is never called, yet the client id field is still present and holds an
    // empty string.
    ASSERT_NE(data->client_id(), nullptr) << "the identifier is written even before the first connection";
    EXPECT_EQ(data->client_id()->str(), "");
    const auto* blocks = data->content_as_ReadBatchData()->blocks();
    ASSERT_EQ(blocks->size(), 3u);
    for (uint32_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(blocks->Get(i)->read_tag(), 11u + i);
        // Within a batch, every read is whole: it is block 0 of a block count of 1.
        EXPECT_EQ(blocks->Get(i)->block_index(), 0u);
        EXPECT_EQ(blocks->Get(i)->block_count(), 1u);
        EXPECT_EQ(blocks->Get(i)->raw_data()->size(), 100u * (i + 1));
    }
}

// A list of every kind of read, refused: the caller gets the very same
// records back in the order passed, and nothing reached the output queue.
class RefusedList : public testing::TestWithParam<bool> {};

// Runs the test twice, refusing once because input is closed while there is room, and once because
// there is no room while input is open.
TEST_P(RefusedList, GivesEveryReadBackInOrder) {
    const bool input_closed = GetParam();
    trellan::ReadBuffer buffer;
    buffer.set_block_size(B);
    // Queue size 0 leaves no room at all. When input is closed, room is given so that only the
    // closed input can cause the refusal.
    buffer.set_max_input_queue_size(input_closed ? 100 : 0);
    if (input_closed) {
        buffer.set_no_more_data();
    }
    // Mixes reads too short to send (50, 99), a long read (2500) and batchable reads, in no
    // particular tag order.
    auto list = engine_reads({{5, 50}, {4, 2500}, {3, 600}, {2, 99}, {1, 600}, {6, 700}});
    const auto records = records_of(list);

    EXPECT_EQ(buffer.queue_reads(list, 0), input_closed ? QueueReadResult::input_closed : QueueReadResult::no_room);
    // Even the short reads, which an accepted list would send straight to output, come back in the
    // list unchanged and in their places.
    EXPECT_EQ(records_of(list), records);
    EXPECT_EQ(buffer.num_reads_out(), 0u);
    EXPECT_EQ(buffer.num_queued_reads(), 0u);
}

INSTANTIATE_TEST_SUITE_P(ReadBuffer, RefusedList, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) {
                             // Test names must be identifiers, so the parameter is mapped to a
                             // word.
                             return info.param ? "input_closed" : "no_room";
                         });

// A read the messages cannot carry is refused by value, with the builder's
// words as the reason, and stays with the caller: a list in its order.
TEST(SendUnitFailures, BuilderFailureLeavesTheReadsWithTheCaller) {
    // Each case spoils a read in its own way and gives the exact reason text expected. The
    // builder's own message follows a fixed "Invalid data in ReadHolder object: " prefix.
    const struct {
        const char* description;
        std::function<void(interfaces::ReadHolder&)> spoil;
        const char* reason;
    } cases[] = {
            {"no sampling_rate", [](interfaces::ReadHolder& r) { r.metadata.remove("sampling_rate"); },
             "Invalid data in ReadHolder object: Key 'sampling_rate' not found."},
            {"no duration", [](interfaces::ReadHolder& r) { r.metadata.remove("duration"); },
             "Invalid data in ReadHolder object: Key 'duration' not found."},
            {"no raw data", [](interfaces::ReadHolder& r) { r.datasets.erase(dataset::raw_data); },
             "Invalid data in ReadHolder object: map::at"},
            {"raw data not int16",
             [](interfaces::ReadHolder& r) {
                 // Replaces the raw samples with 500 int32 values, which the builder refuses
                 // because it asks for int16 samples.
                 vorn::data_wrappers::v2::DataSetData samples;
                 samples.own(std::vector<int32_t>(500, 7));
                 r.datasets[dataset::raw_data] = std::move(samples);
             },
             "Invalid data in ReadHolder object: Invalid array type requested."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.description);
        trellan::ReadBuffer buffer;
        buffer.set_max_input_queue_size(10);
        // The list holds a short read, a batchable read, a long read and, in fourth place, the
        // read to be spoiled, so one bad read must cause the whole mixed list to be refused.
        auto list = engine_reads({{1, 50}, {2, 300}, {3, 300000}, {4, 300}});
        // The list holds pointers, so std::next to index 3 and a double dereference reach the
        // fourth read (tag 4).
        c.spoil(**std::next(list.begin(), 3));
        const auto records = records_of(list);
        std::string refusal;
        // The third argument receives the builder's reason text. No read of the list is taken, not
        // even the good ones.
        EXPECT_EQ(buffer.queue_reads(list, 0, &refusal), QueueReadResult::unsendable_read);
        EXPECT_EQ(refusal, c.reason);
        EXPECT_EQ(records_of(list), records);

        // The same failure for a single queue_read call.
        auto read = engine_read_ptr(9, 500);
        c.spoil(*read);
        // Cleared so the check below proves this call wrote the reason itself.
        refusal.clear();
        EXPECT_EQ(buffer.queue_read(*read, 0, &refusal), QueueReadResult::unsendable_read);
        EXPECT_EQ(refusal, c.reason);
        EXPECT_EQ(read->read_tag, 9u);
        // The tag and the read_id metadata are still there, so the read was not moved into the
        // buffer.
        EXPECT_TRUE(read->metadata.exists("read_id"));

        // Neither the list nor the single read left anything queued or in the output queue.
        EXPECT_EQ(buffer.num_queued_reads(), 0u);
        EXPECT_EQ(buffer.num_reads_out(), 0u);
    }
}

// Only the builder's own refusals become a reason: a failing platform is not
// the read's fault.
TEST(SendUnitFailures, PlatformFailuresAreNotRefusals) {
    // refusal_of runs the callable. If it returns normally there is no refusal; if it throws
    // std::out_of_range, that exception's what() text becomes the refusal.
    EXPECT_EQ(trellan::refusal_of([] {}), std::nullopt);
    EXPECT_EQ(trellan::refusal_of([] { throw std::out_of_range("Key 'x' not found."); }), "Key 'x' not found.");
    // A system_error, here a lock failure, passes through unchanged instead of being reported as a
    // refusal.
    EXPECT_THROW(trellan::refusal_of([] {
                     throw std::system_error(std::make_error_code(std::errc::resource_deadlock_would_occur));
                 }),
                 std::system_error);
    // Running out of memory also propagates as the exception itself.
    EXPECT_THROW(trellan::refusal_of([] { throw std::bad_alloc(); }), std::bad_alloc);
}

// A second read under a tag that is queued or in flight would be matched to
// the other's results; the short read, never sent, cannot clash.
TEST(SendUnitDuplicates, RepeatedTagsAreRefusedUntouched) {
    trellan::ReadBuffer buffer;
    buffer.set_max_input_queue_size(10);

    // Tag 1 appears twice in one list, once on a short read, and the whole list is still refused.
    auto repeated = engine_reads({{1, 300}, {2, 300}, {1, 50}});
    const auto records = records_of(repeated);
    EXPECT_EQ(buffer.queue_reads(repeated, 0), QueueReadResult::duplicate_read_tag);
    EXPECT_EQ(records_of(repeated), records);

    auto first = engine_read_ptr(5, 500);
    // Tag 5 is now queued but not yet sent.
    ASSERT_EQ(buffer.queue_read(*first, 0), QueueReadResult::taken);
    auto clashing_list = engine_reads({{4, 300}, {5, 300}});
    // A list clashing with a queued tag is refused whole, and its read 4 is not taken either.
    EXPECT_EQ(buffer.queue_reads(clashing_list, 0), QueueReadResult::duplicate_read_tag);
    EXPECT_THAT(tags_of(clashing_list), ElementsAre("4", "5"));

    // reads_submitted moves the queued reads to in flight, so tag 5 stays reserved.
    buffer.reads_submitted();  // 5 is in flight now
    auto second = engine_read_ptr(5, 500);
    EXPECT_EQ(buffer.queue_read(*second, 0), QueueReadResult::duplicate_read_tag);
    // The refused read keeps its tag, so it was not moved.
    EXPECT_EQ(second->read_tag, 5u);
    auto short_read = engine_read_ptr(5, 20);
    // A read under 100 samples goes straight to output and is never matched to server results, so
    // its tag may repeat one that is in flight.
    EXPECT_EQ(buffer.queue_read(*short_read, 0), QueueReadResult::taken);

    // Retrieving read 5 ends its flight, frees the tag and places that read in the output queue.
    buffer.read_retrieved(5);
    EXPECT_EQ(buffer.queue_read(*second, 0), QueueReadResult::taken) << "a completed tag may be used again";
    // The output holds the short read and the retrieved first read. Only the second read, queued
    // after the tag was freed, is left to send.
    EXPECT_THAT(take_output(buffer), ElementsAre("5", "5"));
    EXPECT_THAT(descriptions(send_all_units(buffer)), ElementsAre("raw 5: 500"));
}

// create_read_messages builds the blocks of one read for the given block size and client id.
TEST(SendUnitFunctions, CutCappedAtTheSamplesHeld) {
    // A "duration" above the samples held (rewritten by a server reply) must
    // not cut blocks past the raw data.
    auto read = engine_read_ptr(3, 250);
    // Sets duration to 100000 while only 250 samples are held. The cut follows the samples: 100 +
    // 100 + 50.
    read->metadata.insert("duration", uint64_t{100000});
    const auto messages = trellan::create_read_messages(*read, 100, "id");
    EXPECT_EQ(describe_unit(messages).description, "raw 3: 100+100+50");

    auto empty = engine_read_ptr(4, 0);
    // A read with no samples produces no messages at all.
    EXPECT_TRUE(trellan::create_read_messages(*empty, 100, "id").empty());
}

// Messages built into pooled buffers are byte for byte the allocator-built
// ones, and their buffers serve the next messages once these are gone.
TEST(SendUnitFunctions, PooledBuffersCarryTheSameBytesAndAreReused) {
    constexpr uint64_t block_size = 40000;  // 80 kB blocks and batches: pooled
    // Copies a message's bytes out of a zmq frame, so that messages built with and without a pool
    // can be compared byte for byte.
    const auto bytes_of = [](const ipc_tools::Message& message) {
        zmq::message_t frame;
        message.share().transfer_to_zmq(frame);
        const auto* data = static_cast<const uint8_t*>(frame.data());
        return std::vector<uint8_t>(data, data + frame.size());
    };
    // Flattens one result into a list: every block of every long read first, then each batch.
    const auto all_bytes = [&bytes_of](const trellan::SendUnitMessages& messages) {
        std::vector<std::vector<uint8_t>> bytes;
        for (const auto& blocks : messages.long_read_messages) {
            for (const auto& block : blocks) {
                bytes.push_back(bytes_of(block));
            }
        }
        for (const auto& batch : messages.batch_messages) {
            bytes.push_back(bytes_of(batch));
        }
        return bytes;
    };
    // With 40000-sample blocks, the 120000-sample read becomes 3 raw blocks and the two
    // 20000-sample reads share one batch, giving the 4 messages asserted below.
    auto list = engine_reads({{1, 120000}, {2, 20000}, {3, 20000}});
    const trellan::SplitReadList split = trellan::split_read_list(list, block_size);
    // A reference built without a pool, against which the pooled output is compared.
    const auto expected = all_bytes(trellan::create_send_unit_messages(split, block_size, "conn-1"));
    ASSERT_EQ(expected.size(), 4u);

    const auto pool = ipc_tools::BufferPool::create(4);
    // The pooled messages are temporaries, gone by the end of this statement, so their 4 buffers
    // are back in the pool when it is counted on the next line.
    EXPECT_EQ(all_bytes(trellan::create_send_unit_messages(split, block_size, "conn-1", pool.get())), expected);
    EXPECT_EQ(pool->kept_buffers(), 4u);
    {
        // Building again draws all 4 kept buffers out of the pool.
        const auto again = trellan::create_send_unit_messages(split, block_size, "conn-1", pool.get());
        EXPECT_EQ(pool->kept_buffers(), 0u);
        EXPECT_EQ(all_bytes(again), expected);
    }
    // Once again has been destroyed, its buffers return and the pool holds 4 once more.
    EXPECT_EQ(pool->kept_buffers(), 4u);
}

}  // namespace
