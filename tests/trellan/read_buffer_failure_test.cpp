// Memory running out inside the read buffer: whichever allocation of an
// operation fails, every read stays whole in one place, a producer keeps the
// read it passed, and the worker's way out then hands out every read exactly
// once with no memory at all. In a process of its own: allocations fail here.

#include <algorithm>
#include <functional>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "read_buffer_test_support.h"
#include "testing/failing_allocations.h"
#include "trellan/read_buffer.h"

namespace {

using namespace read_buffer_test;
using testing::UnorderedElementsAreArray;
using testkit::engine_read_ptr;
using testkit::engine_reads;
using testkit::tags_of;
using trellan::QueueReadResult;

// Stored and not completed by the buffer as loaded (4.1), or by an operation
// (6.1): completed by the operation, a sub-read goes out with its read;
// otherwise the way out destroys it, as no reply can complete it any more.
const std::vector<std::string> STORED_SUB_READS{"4.1", "6.1"};

// A buffer holding a read in every place: a batch unit (1, 2) and a raw-block
// unit (3) queued; a batch (4, 5) and a raw-block read (6) in flight; the
// short read 7 in the output queue; sub-read 4.1 stored, 5.1 held.
std::unique_ptr<trellan::ReadBuffer> loaded_buffer() {
    auto buffer = std::make_unique<trellan::ReadBuffer>();
    buffer->set_block_size(1000);
    buffer->set_max_input_queue_size(100);
    buffer->set_connection_id("first");
    const auto queue = [&buffer](const std::vector<std::pair<uint64_t, uint64_t>>& reads) {
        auto list = engine_reads(reads);
        EXPECT_EQ(buffer->queue_reads(list, 0), QueueReadResult::taken);
    };
    queue({{4, 300}, {5, 300}});
    queue({{6, 1500}});
    buffer->reads_submitted();
    buffer->reads_submitted();
    queue({{1, 300}, {2, 300}});
    queue({{3, 1500}});
    queue({{7, 50}});
    add_sub_read(*buffer, 4, 1);
    add_sub_read(*buffer, 5, 1);
    buffer->sub_read_retrieved(5, 1);
    return buffer;
}

// Every read the loaded buffer holds, but the stored sub-read.
const std::vector<std::string> LOADED_READS{"1", "2", "3", "4", "5", "6", "7", "5.1"};

// What a caller can tell of a read it passed.
struct CallerView {
    const interfaces::ReadHolder* record;
    uint64_t read_tag;
    uint64_t sub_tag;
    std::string read_id;
    uint64_t samples;

    bool operator==(const CallerView& other) const {
        return record == other.record && read_tag == other.read_tag && sub_tag == other.sub_tag &&
               read_id == other.read_id && samples == other.samples;
    }
};

std::vector<CallerView> caller_view(const interfaces::ReadList& reads) {
    std::vector<CallerView> view;
    for (const auto& read : reads) {
        const auto raw = read->datasets.find(dataset::raw_data);
        view.push_back({read.get(), read->read_tag, read->sub_tag, read->get_by_name("read_id"),
                        raw == read->datasets.end() ? 0 : raw->second.count});
    }
    return view;
}

// One attempt at an operation: a loaded buffer, the caller's reads (a
// sub-read when given a sub tag) and the records of a reply, all made before
// allocations start to fail.
struct Attempt {
    struct Read {
        uint64_t read_tag;
        uint64_t samples;
        uint64_t sub_tag;
    };

    explicit Attempt(const std::vector<Read>& passed_reads) : buffer(loaded_buffer()) {
        for (const auto& read : passed_reads) {
            passed.push_back(engine_read_ptr(read.read_tag, read.samples));
            passed.back()->sub_tag = read.sub_tag;
        }
        reply = {add_sub_read(*buffer, 4, 1), buffer->get_submitted_read_holder(4),
                 buffer->get_submitted_read_holder(5)};
    }

    std::unique_ptr<trellan::ReadBuffer> buffer;
    interfaces::ReadList passed;
    // Sub-read 4.1, then reads 4 and 5, as the worker holds them from a reply.
    std::vector<interfaces::ReadHolder*> reply;
    common::synchronisation::Flag waiting;
    QueueReadResult result = QueueReadResult::taken;
};

struct Operation {
    const char* name;
    // The caller's reads; the buffer holds them once the call has returned.
    std::vector<Attempt::Read> passed;
    std::function<void(Attempt&)> call;
    // Checks particular to the operation after it threw, if any.
    std::function<void(const trellan::ReadBuffer&)> after_failure;
};

void PrintTo(const Operation& operation, std::ostream* out) {
    *out << operation.name;
}

const Operation OPERATIONS[] = {
        {"reads_submitted", {}, [](Attempt& a) { a.buffer->reads_submitted(); }, {}},
        {"add_temp_sub_read", {{6, 300, 1}}, [](Attempt& a) { a.buffer->add_temp_sub_read(*a.passed.front()); }, {}},
        {"read_retrieved", {}, [](Attempt& a) { a.buffer->read_retrieved(4); }, {}},
        {"sub_read_retrieved", {}, [](Attempt& a) { a.buffer->sub_read_retrieved(4, 1); }, {}},
        {"reads_retrieved", {}, [](Attempt& a) { a.buffer->reads_retrieved(a.reply); }, {}},
        {"clear_submitted_reads", {}, [](Attempt& a) { a.buffer->clear_submitted_reads(); }, {}},
        {"set_connection_id",
         {},
         [](Attempt& a) { a.buffer->set_connection_id("second"); },
         // Reads not queued again have gone out: none is left in flight.
         [](const trellan::ReadBuffer& buffer) { EXPECT_EQ(buffer.num_submitted_reads(), 0u); }},
        {"return_unfinished_reads", {}, [](Attempt& a) { a.buffer->return_unfinished_reads(); }, {}},
        {"queue_read", {{8, 1500, 0}}, [](Attempt& a) { a.result = a.buffer->queue_read(*a.passed.front(), 0); }, {}},
        {"queue_read_short",
         {{9, 50, 0}},
         [](Attempt& a) { a.result = a.buffer->queue_read(*a.passed.front(), 0); },
         {}},
        {"testable_queue_read",
         {{10, 300, 0}},
         [](Attempt& a) { a.result = a.buffer->testable_queue_read(*a.passed.front(), 0, &a.waiting); },
         {}},
        {"queue_reads",
         {{11, 300, 0}, {12, 50, 0}, {13, 1500, 0}, {14, 300, 0}},
         [](Attempt& a) { a.result = a.buffer->queue_reads(a.passed, 0); },
         {}},
};

class ReadBufferFailure : public testing::TestWithParam<Operation> {};

// Fails the first allocation of the call, then the second, and so on (only
// that one, or every one from there on), until the call makes no more.
TEST_P(ReadBufferFailure, NoReadIsLostAndTheWayOutNeedsNoMemory) {
    const Operation& operation = GetParam();
    for (const bool once : {true, false}) {
        uint64_t failures = 0;
        for (uint64_t succeeding = 0; succeeding == 0 || failures > 0; ++succeeding) {
            SCOPED_TRACE(std::string(once ? "only allocation " : "every allocation from ") +
                         std::to_string(succeeding) + " failing");
            Attempt attempt(operation.passed);
            const auto passed = caller_view(attempt.passed);
            bool threw = false;
            {
                testkit::FailingAllocations failing(testkit::AfterAllocations{succeeding}, once);
                try {
                    operation.call(attempt);
                } catch (const std::bad_alloc&) {
                    threw = true;
                }
                failures = failing.failures();
            }
            trellan::ReadBuffer& buffer = *attempt.buffer;
            std::vector<std::string> expected = LOADED_READS;
            if (threw) {
                EXPECT_TRUE(caller_view(attempt.passed) == passed) << "the caller keeps what it passed, in order";
                if (operation.after_failure) {
                    operation.after_failure(buffer);
                }
            } else {
                EXPECT_EQ(attempt.result, QueueReadResult::taken);
                for (const auto& read : operation.passed) {
                    // A sub-read passed is stored only: see STORED_SUB_READS.
                    if (read.sub_tag == 0) {
                        expected.push_back(testkit::tag_text(read.read_tag, read.sub_tag));
                    }
                }
            }

            interfaces::ReadList out;
            uint64_t way_out_failures = 0;
            {
                testkit::FailingAllocations no_memory(testkit::AfterAllocations{0});
                buffer.return_unfinished_reads();
                buffer.get_reads_out(out);
                way_out_failures = no_memory.failures();
            }
            EXPECT_EQ(way_out_failures, 0u) << "the way out allocates nothing";
            std::vector<std::string> out_tags = tags_of(out);
            for (const auto& tag : STORED_SUB_READS) {
                const auto times = std::count(out_tags.begin(), out_tags.end(), tag);
                EXPECT_LE(times, 1) << tag;
                if (times == 1) {
                    out_tags.erase(std::find(out_tags.begin(), out_tags.end(), tag));
                }
            }
            EXPECT_THAT(out_tags, UnorderedElementsAreArray(expected));
            EXPECT_TRUE(buffer.all_reads_processed());
            EXPECT_EQ(buffer.num_output_places(), 0u) << "a place kept for a read that is no longer held";
            if (testing::Test::HasFailure()) {
                return;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(ReadBuffer, ReadBufferFailure, testing::ValuesIn(OPERATIONS),
                         [](const testing::TestParamInfo<Operation>& info) { return info.param.name; });

}  // namespace
