// A server answers one 1,000,000-sample read with 400 small sub-read blocks.
// Each sub-read the client keeps is a full copy of the read, so the client
// takes no more than its limit per read: the next one is a malformed reply,
// which ends the connection. The process's peak resident memory grows by no
// more than the read, its messages and that many copies (the bound the README
// states) plus a constant, and the read comes back exactly once, with the
// sub-reads taken.

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "hostile_read_run.h"
#include "resident_memory.h"
#include "testing/api_forms.h"
#include "testing/fault_schedule.h"
#include "trellan/read_buffer.h"

namespace {

using ipc_tools::MessageType;

constexpr uint64_t read_samples = 1'000'000;
constexpr uint32_t sub_read_blocks = 400;
constexpr uint64_t read_bytes = read_samples * sizeof(int16_t);
// The read, its raw-block messages, the copy in each sub-read the client
// takes, and the server's copy of the samples it received.
constexpr uint64_t held_bytes_bound = (1 + 1 + trellan::MAX_SUB_READS_PER_READ + 1) * read_bytes;
// Threads, ZeroMQ's buffers and the allocator's arenas.
constexpr uint64_t constant_bytes = 32ull << 20;
constexpr uint64_t resident_growth_bound = (held_bytes_bound + constant_bytes) * reliability::SANITIZER_MEMORY_FACTOR;

TEST(SubReadBound, ManySubReadsOfOneReadStayWithinTheMemoryBound) {
    test_server::TestBasecallServer server(testkit::long_run_server_options());
    server.add_rule(MessageType::GET_FIRST_CALLED_BLOCK, reliability::numbered_sub_reads(read_samples),
                    sub_read_blocks);

    const reliability::HostileReadRun run =
            reliability::run_hostile_read(server.address(), testkit::api_read(1, read_samples));

    EXPECT_EQ(run.error_message, "[bad_reply] Returned read 1 is malformed: more than " +
                                         std::to_string(trellan::MAX_SUB_READS_PER_READ) + " sub-reads");
    RecordProperty("resident_growth_bytes", std::to_string(run.resident_growth));
    RecordProperty("bound_bytes", std::to_string(resident_growth_bound));
    EXPECT_LE(run.resident_growth, resident_growth_bound);

    // The read once, uncalled, then the sub-reads the client took, each once.
    ASSERT_EQ(run.groups.size(), 1u);
    const std::vector<apps::Read>& group = run.groups.front();
    ASSERT_EQ(group.size(), 1 + trellan::MAX_SUB_READS_PER_READ);
    EXPECT_EQ(group.front().get_sub_tag(), 0u);
    EXPECT_EQ(group.front().get_datasets().count(dataset::sequence), 0u);
    std::vector<uint64_t> sub_tags;
    for (const auto& record : group) {
        EXPECT_EQ(record.get_read_tag(), 1u);
        if (record.get_sub_tag() != 0) {
            sub_tags.push_back(record.get_sub_tag());
        }
    }
    std::sort(sub_tags.begin(), sub_tags.end());
    std::vector<uint64_t> expected(trellan::MAX_SUB_READS_PER_READ);
    for (size_t i = 0; i < expected.size(); ++i) {
        expected[i] = i + 1;
    }
    EXPECT_EQ(sub_tags, expected);
}

}  // namespace
