// Every read the engine accepts comes back exactly once, called or not,
// while the server restarts, refuses blocks and loses reads on a seeded
// random schedule, with producers and a collector running concurrently.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "engine_test_support.h"
#include "testing/fault_schedule.h"
#include "testing/reads.h"
#include "testing/status_changes.h"
#include "testing/test_basecall_server.h"
#include "testing/wait.h"
#include "trellan/client.h"

namespace {

using engine_test::value_of;
using ipc_tools::MessageType;
using test_server::Behaviour;
using testkit::engine_read_ptr;
using testkit::long_run_server_options;
using testkit::random_read_length;
using testkit::schedule_faults;
using testkit::wait_until;
using trellan::PassReadResult;

// Block size given to the client and used to draw random read lengths.
constexpr uint64_t block_size = 1000;
constexpr int producers = 2;
// Two producers of 1500 reads give at least 3000 reads. A last batch of up to 8 can overshoot,
// which is why the count check further down uses EXPECT_GE.
constexpr int reads_per_producer = 1500;

TEST(ClientFaultSchedule, EveryAcceptedReadComesBackExactlyOnce) {
    // A fixed seed, recorded as a test property, makes the fault schedule and the read lengths
    // repeatable.
    const uint32_t seed = 20261214;
    RecordProperty("seed", std::to_string(seed));
    std::mt19937 rng(seed);

    test_server::TestBasecallServer server(long_run_server_options());
    // All four schedules draw from the same rng, so their order changes which requests get which
    // faults.
    schedule_faults(server, rng, MessageType::GET_FIRST_CALLED_BLOCK, 60,
                    {Behaviour::lose_reads(), Behaviour::forget_client(), Behaviour::reply(MessageType::NONE_PENDING)});
    schedule_faults(server, rng, MessageType::PASS_FIRST_RAW_BLOCK, 60,
                    {Behaviour::not_ready(), Behaviour::forget_client()});
    schedule_faults(server, rng, MessageType::PASS_READ_BATCH, 30,
                    {Behaviour::not_ready(), Behaviour::forget_client()});
    schedule_faults(server, rng, MessageType::GET_NEXT_CALLED_BLOCK, 30, {Behaviour::forget_client()});

    // Queue limit of 20 units and at most 3 read failures, by the argument positions the lifecycle
    // tests use.
    trellan::Client client(block_size, 20, 3, false, nullptr);
    testkit::StatusChanges statuses;
    client.get_connection_state().register_change_handler(testkit::engine_handler(statuses));
    client.set_reconnect_timeout(std::chrono::seconds(60));
    client.connect(server.address(), 2000, 10, engine_test::test_connection_info());
    ASSERT_EQ(client.get_connection_state().get_status(), trellan::ClientStatus::connected);

    std::mutex accepted_mutex;
    std::map<uint64_t, uint64_t> accepted;  // read tag to duration
    std::atomic<int> refused{0};
    std::vector<std::thread> threads;
    for (int producer = 0; producer < producers; ++producer) {
        threads.emplace_back([&, producer] {
            std::mt19937 producer_rng(seed + 1 + producer);
            // Tags start at 100000 for producer 0 and 200000 for producer 1. Each producer passes
            // at most 1507 tags, so the ranges never overlap. A tag already in flight would be a
            // bad_read.
            uint64_t next_tag = 100000 * (producer + 1);
            int passed = 0;
            while (passed < reads_per_producer) {
                const int count = std::uniform_int_distribution<int>(1, 8)(producer_rng);
                interfaces::ReadList list;
                std::map<uint64_t, uint64_t> durations;
                for (int i = 0; i < count; ++i) {
                    const uint64_t duration = random_read_length(producer_rng, block_size);
                    durations[next_tag] = duration;
                    list.push_back(engine_read_ptr(next_tag++, duration));
                }
                PassReadResult result;
                // queue_full is retried with the same list. Any other failure counts as refused
                // and ends that producer early.
                do {
                    result = count == 1 ? client.pass_read(*list.front(), 100) : client.pass_reads(list, 100);
                } while (result == PassReadResult::queue_full);
                if (result != PassReadResult::success) {
                    ++refused;
                    return;
                }
                // Durations are recorded only once the client has taken the batch, so accepted
                // holds exactly what must come back.
                std::lock_guard<std::mutex> lock(accepted_mutex);
                accepted.insert(durations.begin(), durations.end());
                passed += count;
            }
        });
    }

    // Collect while the producers run.
    std::atomic<bool> producing{true};
    interfaces::ReadList returned;
    // The collector alone touches returned until it is joined. After that, the main thread uses
    // it.
    std::thread collector([&] {
        while (producing) {
            client.get_completed_reads(returned, interfaces::ReadPriority::medium);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    for (auto& thread : threads) {
        thread.join();
    }
    // Set only after both producers have joined, so reads keep being collected until the last one
    // is accepted.
    producing = false;
    collector.join();
    ASSERT_EQ(refused, 0);

    // The limit of 120 is in seconds. The completed reads that remain are taken once more
    // afterwards.
    EXPECT_TRUE(client.finish_by(120));
    client.get_completed_reads(returned, interfaces::ReadPriority::medium);
    EXPECT_EQ(client.get_connection_state().get_status(), trellan::ClientStatus::disconnected);

    std::map<uint64_t, int> times_returned;
    int called = 0;
    for (const auto& read : returned) {
        ++times_returned[read->read_tag];
        EXPECT_EQ(read->sub_tag, 0u);
        // The very read that was passed: its own identity and length.
        EXPECT_EQ(value_of<std::string>(*read, "read_id"), "read-" + std::to_string(read->read_tag));
        const auto duration = accepted.find(read->read_tag);
        // ASSERT stops the loop, since a read with an unknown tag has no duration to compare
        // against.
        ASSERT_NE(duration, accepted.end()) << "a read nobody passed: " << read->read_tag;
        EXPECT_EQ(value_of<uint64_t>(*read, "duration"), duration->second);
        const auto sequence = read->datasets.find(dataset::sequence);
        if (sequence != read->datasets.end()) {
            ++called;
            // Called by the test server: one base per full window of 5 samples.
            EXPECT_EQ(sequence->second.text->size(), duration->second / 5) << read->read_tag;
        }
    }
    EXPECT_GE(accepted.size(), static_cast<size_t>(producers * reads_per_producer));
    // Together with the per-tag counts of one, this shows every accepted read returned once and
    // nothing else returned.
    EXPECT_EQ(times_returned.size(), accepted.size());
    for (const auto& [read_tag, times] : times_returned) {
        EXPECT_EQ(times, 1) << "read tag " << read_tag;
    }

    // The schedule did bite: restarts, refused blocks and lost reads all happened,
    // and most reads were still called.
    // The notifier delivers the last changes after the worker has stopped.
    ASSERT_TRUE(wait_until([&] {
        const std::vector<std::string> changes = statuses.changes();
        return !changes.empty() && changes.back().find(">disconnected") != std::string::npos;
    }));
    const std::vector<std::string> changes = statuses.changes();
    // Each successful handshake, the first one included, ends with connecting>connected. More than
    // 5 means several restarts were recovered from.
    const auto connections = std::count(changes.begin(), changes.end(), "connecting>connected");
    RecordProperty("connections", std::to_string(connections));
    RecordProperty("called", std::to_string(called));
    RecordProperty("returned_uncalled", std::to_string(returned.size() - called));
    EXPECT_GT(connections, 5);
    EXPECT_GT(called, static_cast<int>(accepted.size()) / 2);
    // More than half called but not all: lost reads come back uncalled, yet the client kept
    // calling after each fault.
    EXPECT_LT(called, static_cast<int>(accepted.size()));
}

}  // namespace
