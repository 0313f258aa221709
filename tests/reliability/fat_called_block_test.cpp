// A server answers one 1,000-sample read with sub-read blocks that each carry
// 8 MB of sequence and 8 MB of qualities in a single block. The client
// measures the first block of a read against its samples as it does the
// later ones, so the first such block is a malformed reply, which ends the
// connection before anything of it is kept: the process's peak resident
// memory grows by no more than the frames in transit and a constant, and the
// read comes back exactly once, uncalled, without sub-reads.

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "hostile_read_run.h"
#include "resident_memory.h"
#include "testing/api_forms.h"
#include "testing/called_blocks.h"
#include "testing/fault_schedule.h"
#include "trellan/read_buffer.h"

namespace {

using ipc_tools::MessageType;

constexpr uint64_t read_samples = 1'000;
constexpr uint64_t text_bytes = 8'000'000;
constexpr uint64_t frame_bytes = 2 * text_bytes;
// A client that kept such blocks would hold one per sub-read it takes.
constexpr uint32_t fat_blocks = trellan::MAX_SUB_READS_PER_READ + 1;
// The copies of one frame on its way: the server's builder and frame, the
// message on each side and the client's aligned copy; besides, threads,
// ZeroMQ's buffers and the allocator's arenas.
constexpr uint64_t frames_in_transit = 6;
constexpr uint64_t constant_bytes = 32ull << 20;
constexpr uint64_t resident_growth_bound =
        (frames_in_transit * frame_bytes + constant_bytes) * reliability::SANITIZER_MEMORY_FACTOR;

TEST(FatCalledBlock, AFirstBlockBeyondWhatTheReadsSamplesBoundIsRefusedAtOnce) {
    test_server::TestBasecallServer server(testkit::long_run_server_options());
    server.add_rule(MessageType::GET_FIRST_CALLED_BLOCK,
                    reliability::numbered_sub_reads(read_samples,
                                                    [](testkit::CalledBlockSpec& spec) {
                                                        spec.sequence = std::string(text_bytes, 'A');
                                                        spec.qstring = std::string(text_bytes, '!');
                                                    }),
                    fat_blocks);

    const reliability::HostileReadRun run =
            reliability::run_hostile_read(server.address(), testkit::api_read(1, read_samples));

    EXPECT_EQ(run.error_message,
              "[bad_reply] Returned read 1 is malformed: blocks carry more than 64000 bytes for 1000 samples in block "
              "0");
    RecordProperty("resident_growth_bytes", std::to_string(run.resident_growth));
    RecordProperty("bound_bytes", std::to_string(resident_growth_bound));
    EXPECT_LE(run.resident_growth, resident_growth_bound);

    ASSERT_EQ(run.groups.size(), 1u);
    ASSERT_EQ(run.groups.front().size(), 1u);
    const apps::Read& read = run.groups.front().front();
    EXPECT_EQ(read.get_read_tag(), 1u);
    EXPECT_EQ(read.get_sub_tag(), 0u);
    EXPECT_EQ(read.get_datasets().count(dataset::sequence), 0u);
}

}  // namespace
