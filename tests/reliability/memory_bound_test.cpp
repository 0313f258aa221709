// While the server refuses every read (NOT_READY) and then stays silent past
// the query time-out, a producer keeps calling pass_read/pass_reads: the
// client takes no more reads than its input queue allows, answers
// queue_full, and the process's resident memory grows by no more than that
// queue's worth of reads plus a constant. Then the server serves again and
// every accepted read comes back exactly once.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "common/state_context.h"
#include "common/state_formatter.h"
#include "driver_fleet.h"
#include "resident_memory.h"
#include "testing/fault_schedule.h"

// AddressSanitizer keeps freed memory in quarantine (256 MiB by default)
// before reusing it, which would show as growth here that the client never
// asked for. A small quarantine still catches use after free.
extern "C" __attribute__((visibility("default"))) const char* __asan_default_options() {
    return "quarantine_size_mb=8";
}

namespace {

using ipc_tools::MessageType;
using test_server::Behaviour;

constexpr uint64_t block_size = 100'000;
constexpr uint64_t queue_limit = 6;
constexpr size_t max_list_length = 3;
// Enough that a client taking every read offered would hold several times
// the bound below.
constexpr size_t reads_to_pass = 400;
// A refused unit is offered again at once, so the refusals pass in moments;
// each silence costs four query time-outs.
constexpr uint32_t refusals = 500;
constexpr uint32_t silences = 4;
constexpr uint32_t query_timeout_ms = 150;

// The longest read the driver passes: three blocks of 16-bit samples.
constexpr uint64_t max_read_bytes = 3 * block_size * sizeof(int16_t);
// Reads the client may hold at once: a list of up to L reads joins at most
// limit - 1 queued units of up to L reads each, and a unit is in flight.
constexpr uint64_t max_reads_held = (queue_limit + 1) * max_list_length;
// Each held read exists twice (the record and its encoded messages); a
// refused first block is copied once more for every offer.
constexpr uint64_t held_bytes_bound = max_reads_held * max_read_bytes * 3;
// Threads, ZeroMQ's buffers, the allocator's arenas and the server's copies
// of the unit it is answering.
constexpr uint64_t constant_bytes = 32ull << 20;
constexpr uint64_t resident_growth_bound = (held_bytes_bound + constant_bytes) * reliability::SANITIZER_MEMORY_FACTOR;

// The value of the first record @p key anywhere in @p report.
std::optional<uint64_t> find_record(const nlohmann::json& report, const std::string& key) {
    if (!report.is_object()) {
        return std::nullopt;
    }
    for (const auto& [name, value] : report.items()) {
        if (name == key && value.is_number_unsigned()) {
            return value.get<uint64_t>();
        }
        if (auto found = find_record(value, key)) {
            return found;
        }
    }
    return std::nullopt;
}

// The number of reads waiting in the client's input queue, from the
// internal-state report of the one client of this process.
std::optional<uint64_t> queued_reads() {
    namespace state = common::diagnostics::state;
    const auto report = nlohmann::json::parse(state::context::request_state(state::JsonFormatter()), nullptr, false);
    return find_record(report, "m_queued_reads (awaiting pushing to server)");
}

TEST(MemoryBound, RefusingServerLeavesTheClientHoldingNoMoreThanItsQueue) {
    const uint32_t seed = 20270501;
    RecordProperty("seed", std::to_string(seed));

    test_server::TestBasecallServer server(testkit::long_run_server_options());
    for (const MessageType pass : {MessageType::PASS_FIRST_RAW_BLOCK, MessageType::PASS_READ_BATCH}) {
        server.add_rule(pass, Behaviour::normal(), 3);
        server.add_rule(pass, Behaviour::not_ready(), refusals);
        server.add_rule(pass, Behaviour::silent(), silences);
    }

    reliability::DriverSettings settings;
    settings.address = server.address();
    settings.seed = seed;
    settings.reads_to_pass = reads_to_pass;
    settings.max_list_length = max_list_length;
    settings.block_size = block_size;
    settings.max_reads_queued = queue_limit;
    settings.query_timeout_ms = query_timeout_ms;

    const uint64_t baseline = reliability::resident_bytes();
    reliability::reset_peak_resident();
    std::atomic<bool> driving{true};
    uint64_t most_queued = 0;
    std::thread monitor([&] {
        while (driving) {
            most_queued = std::max(most_queued, queued_reads().value_or(0));
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    reliability::DriverFleet drivers = reliability::start_drivers(settings, 1);
    const reliability::FleetTotals totals = reliability::join_and_check(drivers);
    driving = false;
    monitor.join();

    const uint64_t growth = reliability::peak_resident_bytes() - baseline;
    RecordProperty("resident_growth_bytes", std::to_string(growth));
    RecordProperty("bound_bytes", std::to_string(resident_growth_bound));
    RecordProperty("most_queued_reads", std::to_string(most_queued));
    RecordProperty("queue_full_answers", std::to_string(totals.queue_full_answers));
    EXPECT_GT(totals.queue_full_answers, 0u);
    EXPECT_LE(most_queued, max_reads_held);
    EXPECT_LE(growth, resident_growth_bound);
    // Once the server serves again, every read long enough to send is called.
    EXPECT_EQ(totals.uncalled, totals.too_short_to_send);
    EXPECT_EQ(totals.finished_with_success, 1u);
}

}  // namespace
