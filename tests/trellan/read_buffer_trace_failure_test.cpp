// The read buffer's traces when memory has run out: a line that cannot be
// made is dropped, and the call it traces goes on as it would untraced. Its
// own process: trace domains are decided once per process, and allocations
// fail here.

#include <memory>
#include <new>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/synchronisation.h"
#include "read_buffer_test_support.h"
#include "read_buffer_trace_support.h"
#include "testing/failing_allocations.h"
#include "trellan/read_buffer.h"

namespace {

using namespace read_buffer_test;
using testkit::engine_read_ptr;

const std::string CONTEXT = "Context.";

class ReadBufferTraceWithoutMemory : public TracedReadBuffer {
protected:
    // A read whose barcoding keys disagree, so that the consistency trace has a line to write.
    static std::unique_ptr<interfaces::ReadHolder> inconsistent_read(uint64_t read_tag, uint64_t samples) {
        auto read = engine_read_ptr(read_tag, samples);
        read->metadata.insert("barcode_kit", "kit");
        return read;
    }
};

TEST_F(ReadBufferTraceWithoutMemory, TheConsistencyLineIsDroppedNotThrown) {
    const auto read = inconsistent_read(1, 10);
    trellan::ReadBuffer::validate_and_trace_metadata(*read, CONTEXT);  // the domain is set up while memory lasts
    const size_t lines = collector().lines().size();
    {
        testkit::FailingAllocations no_memory(testkit::AfterAllocations{0});
        trellan::ReadBuffer::validate_and_trace_metadata(*read, CONTEXT);
    }
    EXPECT_EQ(collector().lines().size(), lines);
    trellan::ReadBuffer::validate_and_trace_metadata(*read, CONTEXT);
    EXPECT_EQ(collector().lines().size(), lines + 1) << "written again once memory is back";
}

// Its way out traces too: the call fails as untraced, the caller keeping its read.
TEST_F(ReadBufferTraceWithoutMemory, AProducerLeavesWithItsReadWhenNothingCanBeAllocated) {
    trellan::ReadBuffer buffer;
    buffer.set_max_input_queue_size(1);
    for (const uint64_t samples : {10, 500}) {
        auto read = inconsistent_read(2, samples);
        common::synchronisation::Flag waiting;
        {
            testkit::FailingAllocations no_memory(testkit::AfterAllocations{0});
            EXPECT_THROW(buffer.testable_queue_read(*read, 0, &waiting), std::bad_alloc);
        }
        EXPECT_TRUE(waiting.is_signalled());
        EXPECT_EQ(read->get_by_name("read_id"), "read-2");
    }
}

// Every read handed out on the worker's way out is traced: with no memory the
// lines are dropped and every read still comes out.
TEST_F(ReadBufferTraceWithoutMemory, TheWayOutHandsOutEveryRead) {
    trellan::ReadBuffer buffer;
    buffer.set_max_input_queue_size(10);
    interfaces::ReadList reads;
    reads.push_back(inconsistent_read(1, 300));
    reads.push_back(inconsistent_read(2, 300));
    ASSERT_EQ(buffer.queue_reads(reads, 0), trellan::QueueReadResult::taken);
    buffer.reads_submitted();
    add_sub_read(buffer, 1, 1);
    buffer.sub_read_retrieved(1, 1);
    auto queued = inconsistent_read(3, 1500);
    ASSERT_EQ(buffer.queue_read(*queued, 0), trellan::QueueReadResult::taken);

    interfaces::ReadList out;
    {
        testkit::FailingAllocations no_memory(testkit::AfterAllocations{0});
        buffer.return_unfinished_reads();
        buffer.get_reads_out(out);
    }
    EXPECT_THAT(testkit::tags_of(out), testing::ElementsAre("1", "1.1", "2", "3"));
}

}  // namespace
