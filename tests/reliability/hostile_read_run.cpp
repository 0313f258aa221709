/*
 * Runs one read through a client whose server answers with forged called blocks, and records how
 * the client ends up. numbered_sub_reads makes a forge_read behaviour whose shared counter numbers
 * sub-reads across every reply it forges. run_hostile_read connects a client, takes the resident
 * baseline and resets the peak, passes the read and waits for the error status. It then collects
 * whatever reads were handed back and the peak growth. expect_fat_sub_reads_refused_at_once queues
 * one more forged sub-read than a client keeps, and checks the error text, the memory bound and
 * the single uncalled return.
 */
#include "hostile_read_run.h"

#include <atomic>
#include <memory>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "resident_memory.h"
#include "testing/api_forms.h"
#include "testing/fault_schedule.h"
#include "testing/wait.h"
#include "trellan/read_buffer.h"

namespace reliability {

namespace {

using ipc_tools::MessageType;

// The most the resident size may grow while a client refuses the first
// hostile frame of @p frame_bytes it is sent: the copies of the frame on its
// way (the server's builder and frame, the message on each side and the
// client's aligned copy) and, besides, threads, ZeroMQ's buffers and the
// allocator's arenas.
constexpr uint64_t refused_frame_growth_bound(uint64_t frame_bytes) {
    // For 10 MiB frames without a sanitizer the bound is (6 × 10 MiB + 32 MiB) × 1 = 92 MiB; under
    // AddressSanitizer it doubles to 184 MiB.
    constexpr uint64_t frames_in_transit = 6;
    constexpr uint64_t constant_bytes = 32ull << 20;
    return (frames_in_transit * frame_bytes + constant_bytes) * SANITIZER_MEMORY_FACTOR;
}

}  // namespace

test_server::Behaviour numbered_sub_reads(uint32_t duration, std::function<void(testkit::CalledBlockSpec&)> change) {
    // The counter lives behind a shared_ptr, so every copy of the lambda the server keeps advances
    // the same count. It is atomic so that increments are not lost if replies are forged on more
    // than one thread.
    const auto next_sub_tag = std::make_shared<std::atomic<uint32_t>>(0);
    return test_server::Behaviour::forge_read([next_sub_tag, duration, change = std::move(change)](uint32_t read_tag) {
        // The pre-increment makes the first forged sub tag 1, so no forged block carries sub tag
        // 0, the tag of the read that was passed.
        testkit::CalledBlockSpec spec = testkit::block_for(read_tag, ++*next_sub_tag);
        spec.duration = duration;
        // The change runs after the duration is set, so it may also override the duration.
        if (change) {
            change(spec);
        }
        return testkit::called_block_frame(spec);
    });
}

HostileReadRun run_hostile_read(const std::string& address, apps::Read read) {
    HostileReadRun run;
    apps::Trellan client(address, "dna_test", "", false);
    vorn::data_wrappers::v2::Metadata params;
    params.insert("query_timeout", uint32_t{2000});
    EXPECT_EQ(client.set_params(params), apps::Result::success);
    // On failure the run stays empty: no message, no groups and zero growth, so the caller's
    // expectations fail rather than pass.
    if (client.connect() != apps::Result::success) {
        ADD_FAILURE() << "could not connect to " << address;
        return run;
    }

    // The baseline is read before the reset, so growth is the peak since now less the size before.
    const uint64_t baseline = resident_bytes();
    reset_peak_resident();
    EXPECT_EQ(client.pass_read(read, 0), apps::PassReadResult::success);
    // If the client never reaches error, error_message stays empty and the caller's message check
    // fails.
    if (testkit::wait_until([&] { return client.get_status() == apps::ConnectionStatus::error; })) {
        run.error_message = client.get_error_message();
    }
    client.get_completed_reads(run.groups);
    // The reads are collected after the error, so the read the client gave up on is among the
    // groups.
    run.resident_growth = peak_resident_bytes() - baseline;
    return run;
}

void expect_fat_sub_reads_refused_at_once(uint32_t samples, uint64_t frame_bytes,
                                          std::function<void(testkit::CalledBlockSpec&)> change,
                                          const std::string& fault) {
    test_server::TestBasecallServer server(testkit::long_run_server_options());
    // The rule allows one reply more than a client keeps of a read, so a client that accepted each
    // sub-read would store MAX_SUB_READS_PER_READ of them before failing.
    server.add_rule(MessageType::GET_FIRST_CALLED_BLOCK, numbered_sub_reads(samples, std::move(change)),
                    trellan::MAX_SUB_READS_PER_READ + 1);

    const HostileReadRun run = run_hostile_read(server.address(), testkit::api_read(1, samples));

    EXPECT_EQ(run.error_message, "[bad_reply] Returned read 1 is malformed: " + fault);
    const uint64_t bound = refused_frame_growth_bound(frame_bytes);
    ::testing::Test::RecordProperty("resident_growth_bytes", std::to_string(run.resident_growth));
    ::testing::Test::RecordProperty("bound_bytes", std::to_string(bound));
    EXPECT_LE(run.resident_growth, bound);

    // The read must come back exactly once, as itself (tag 1, sub tag 0) and without a sequence,
    // because the client refused the very first forged block.
    ASSERT_EQ(run.groups.size(), 1u);
    ASSERT_EQ(run.groups.front().size(), 1u);
    const apps::Read& read = run.groups.front().front();
    EXPECT_EQ(read.get_read_tag(), 1u);
    EXPECT_EQ(read.get_sub_tag(), 0u);
    EXPECT_EQ(read.get_datasets().count(dataset::sequence), 0u);
}

}  // namespace reliability
