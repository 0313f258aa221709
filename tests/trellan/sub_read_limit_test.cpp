// The sub-reads one read may have: each is a full copy of its read, so a
// server that sends more than the buffer holds for one read sends a malformed
// reply, refused before any copy is made.

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "recording_trace.h"
#include "testing/called_blocks.h"
#include "testing/reads.h"
#include "trellan/called_read_unpacking.h"

namespace {

using interfaces::ReadHolder;
using testkit::CalledBlockSpec;
using trellan::ConnectionError;
using trellan::MAX_SUB_READS_PER_READ;

// Reads 7 and 8 are in flight; sub-reads of read 7 come back, some completed
// (held for their read), some only stored.
class SubReadLimit : public ::testing::Test {
protected:
    void SetUp() override {
        buffer.set_max_input_queue_size(100);
        for (const uint64_t read_tag : {7, 8}) {
            ReadHolder read = testkit::engine_read(read_tag, testkit::ramp(1000));
            ASSERT_EQ(buffer.queue_read(read, 0), trellan::QueueReadResult::taken);
            buffer.reads_submitted();
        }
    }

    ReadHolder* unpack_sub_read(uint32_t read_tag, uint32_t sub_tag) {
        CalledBlockSpec spec;
        spec.read_tag = read_tag;
        spec.sub_tag = sub_tag;
        spec.strand_id = "strand-" + std::to_string(read_tag) + "-" + std::to_string(sub_tag);
        messages.push_back(testkit::called_block_message(spec));
        error = {};
        trellan::CalledRead read({buffer, trace}, testkit::block_of(messages.back()));
        return read.accept(error) && read.check_complete(error) ? read.write() : nullptr;
    }

    trellan::ReadBuffer buffer;
    unpacking_test::RecordingTrace trace;
    trellan::ErrorState error;
    std::vector<ipc_tools::Message> messages;
};

TEST_F(SubReadLimit, ASubReadBeyondTheLimitIsAMalformedReplyAndCopiesNothing) {
    ASSERT_EQ(MAX_SUB_READS_PER_READ, 16u);
    for (uint32_t sub_tag = 1; sub_tag <= MAX_SUB_READS_PER_READ; ++sub_tag) {
        ASSERT_NE(unpack_sub_read(7, sub_tag), nullptr) << error.message;
        // Every other one completed: the limit counts stored and held sub-reads together.
        if (sub_tag % 2 == 0) {
            buffer.sub_read_retrieved(7, sub_tag);
        }
    }
    EXPECT_EQ(unpack_sub_read(7, 17), nullptr);
    EXPECT_EQ(error.code, ConnectionError::bad_reply);
    EXPECT_EQ(error.message, "Returned read 7 is malformed: more than 16 sub-reads");
    ASSERT_FALSE(trace.lines.empty());
    EXPECT_EQ(trace.lines.back().second, "[bad_reply] Returned read 7 is malformed: more than 16 sub-reads");
    EXPECT_THROW(buffer.sub_read_retrieved(7, 17), std::out_of_range) << "no record was stored for it";

    // A sub-read sent again replaces its record; it is not one more.
    EXPECT_NE(unpack_sub_read(7, 2), nullptr) << error.message;
    EXPECT_NE(unpack_sub_read(7, 3), nullptr) << error.message;
    // The limit is per read.
    EXPECT_NE(unpack_sub_read(8, 1), nullptr) << error.message;

    // The read completes with its sub-reads right behind it, each once.
    buffer.reads_retrieved({buffer.get_submitted_read_holder(7)});
    interfaces::ReadList out;
    buffer.get_reads_out(out);
    EXPECT_EQ(out.size(), 1 + MAX_SUB_READS_PER_READ / 2);
}

}  // namespace
