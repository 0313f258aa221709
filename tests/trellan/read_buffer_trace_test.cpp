// The texts the read buffer traces: resubmission and the barcoding-metadata
// consistency line. Trace domains are decided once per process, so these run
// in a process of their own with the domains switched on before first use.

#include <string>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "read_buffer_test_support.h"
#include "read_buffer_trace_support.h"
#include "trellan/read_buffer.h"

namespace {

using namespace read_buffer_test;
using testing::Contains;
using testing::ElementsAre;
using testing::IsEmpty;
using testing::Pair;
using testkit::engine_read_ptr;

// The scope under which validate_and_trace_metadata writes its consistency lines.
const std::string VALIDATION = "hftrace::trellan::ReadBuffer::MetadataValidationTrace::validate_and_trace_metadata";

class ReadBufferTrace : public TracedReadBuffer {
protected:
    // The collector is static and shared by every test in the process, so each test reads only the
    // lines after the count taken here.
    void SetUp() override { m_first_line = collector().lines().size(); }

    // (scope, message) of every message line written since the test began.
    std::vector<std::pair<std::string, std::string>> messages() const {
        const auto lines = collector().lines();
        std::vector<std::pair<std::string, std::string>> found;
        for (auto line = lines.begin() + m_first_line; line != lines.end(); ++line) {
            // A scope starts after the first space following "thread:" and ends at " [TRACE] ";
            // lines without that tag are skipped.
            const auto scope_start = line->find(' ', line->find("thread:")) + 1;
            const auto tag = line->find(" [TRACE] ", scope_start);
            if (tag != std::string::npos) {
                found.emplace_back(line->substr(scope_start, tag - scope_start), line->substr(tag + 10));
            }
        }
        return found;
    }

    // The message lines of @p scope, in order.
    std::vector<std::string> messages_of(const std::string& scope) const {
        std::vector<std::string> found;
        for (const auto& [name, text] : messages()) {
            if (name == scope) {
                found.push_back(text);
            }
        }
        return found;
    }

private:
    size_t m_first_line = 0;
};

// With nothing submitted, a new identifier still writes three lines: the identifier, a requeue
// total of 0 and a resend count of 0.
TEST_F(ReadBufferTrace, NewConnectionWithNothingToResend) {
    trellan::ReadBuffer buffer;
    buffer.set_connection_id("client-7");
    EXPECT_THAT(messages_of("trellan::ReadBuffer::set_connection_id"),
                ElementsAre("client-7", "requeuing reads, total: 0", "resending 0 reads previously sent"));
    EXPECT_THAT(messages_of("trellan::ReadBuffer::fetch_and_empty_submitted_reads"),
                ElementsAre("num submitted reads: 0"));
}

TEST_F(ReadBufferTrace, GivingUp) {
    trellan::ReadBuffer buffer;
    // With zero allowed failures, the first loss of read 7 already exceeds the limit.
    buffer.set_max_read_failures(0);
    buffer.set_max_input_queue_size(10);
    auto in_flight = engine_read_ptr(7, 500);
    buffer.queue_read(*in_flight, 0);
    buffer.reads_submitted();
    auto queued = engine_read_ptr(8, 500);
    buffer.queue_read(*queued, 0);

    // Read 7 is in flight and read 8 only queued. The requeue total is therefore 1, and that read
    // is given up on instead of resent.
    buffer.set_connection_id("b");
    EXPECT_THAT(messages_of("hftrace::trellan::ReadBuffer::fetch_and_empty_submitted_reads"),
                ElementsAre("Max resubmission count exceeded for read tag 7"));
    EXPECT_THAT(messages_of("trellan::ReadBuffer::set_connection_id"),
                ElementsAre("b", "requeuing reads, total: 1",
                            "Skipping requeuing reads due to repeated server failures, total: 1"));
    EXPECT_THAT(messages_of("hftrace::trellan::ReadBuffer::set_connection_id"), ElementsAre("Retrieved: 1"));
}

// A read with none of these keys, or all of them, is consistent and writes nothing. The order of
// this list decides which key a line names.
TEST_F(ReadBufferTrace, BarcodingKeysAllPresentOrAllAbsent) {
    const std::vector<std::string> all_keys{"barcode_arrangement", "barcode_kit",           "barcode_variant",
                                            "barcode_score",       "barcode_front_score",   "barcode_front_begin_index",
                                            "barcode_rear_score",  "barcode_rear_end_index"};
    auto consistent_none = engine_read_ptr(1, 10);
    auto consistent_all = engine_read_ptr(2, 10);
    for (const auto& key : all_keys) {
        consistent_all->metadata.insert(key, "x");
    }
    auto missing = engine_read_ptr(3, 10);
    for (const auto& key : all_keys) {
        // Read 3 lacks both barcode_variant and barcode_score, yet its line names only
        // barcode_variant, the first absent key in all_keys.
        if (key != "barcode_variant" && key != "barcode_score") {
            missing->metadata.insert(key, "x");
        }
    }
    auto unexpected = engine_read_ptr(4, 10);
    // Without read_id, the line gives the read ID as unknown.
    unexpected->metadata.remove("read_id");
    unexpected->metadata.insert("barcode_score", 1.5f);

    for (const auto* read : {consistent_none.get(), consistent_all.get(), missing.get(), unexpected.get()}) {
        trellan::ReadBuffer::validate_and_trace_metadata(*read, "Context.");
    }
    // The failed validation count rises by one with each failing read: 1 for read 3, then 2 for
    // read 4.
    EXPECT_THAT(messages_of(VALIDATION),
                ElementsAre("Context. Missing metadata key, barcode_arrangement is present but barcode_variant is "
                            "missing. Read ID: read-3, Read tag: 3, failed validation count: 1",
                            "Context. Unexpected metadata key, barcode_arrangement is missing but barcode_score is "
                            "present. Read ID: unknown, Read tag: 4, failed validation count: 2"));
}

TEST_F(ReadBufferTrace, ShortReadAndCollectionContexts) {
    trellan::ReadBuffer buffer;
    // A 20-sample read is short. It goes straight to output and is traced twice: once when placed
    // there and once when collected.
    auto read = engine_read_ptr(5, 20);
    read->metadata.insert("barcode_kit", "kit");
    buffer.queue_read(*read, 0);
    interfaces::ReadList out;
    buffer.get_reads_out(out);
    const auto lines = messages_of(VALIDATION);
    ASSERT_EQ(lines.size(), 2u);
    // rfind from position 0 returns 0 only when the line begins with the text.
    EXPECT_EQ(lines[0].rfind("Read placed directly on output queue without sending to server. Unexpected", 0), 0u);
    EXPECT_EQ(lines[1].rfind("Read being returned from trellan. Unexpected", 0), 0u);
    EXPECT_THAT(messages(), Contains(Pair("hftrace::trellan::ReadBuffer::get_reads_out", "Completed: 1")));

    interfaces::ReadList nothing;
    const auto before = messages().size();
    buffer.get_reads_out(nothing);
    EXPECT_EQ(messages().size(), before) << "an empty output queue writes no trace";
    EXPECT_THAT(nothing, IsEmpty());
}

}  // namespace
