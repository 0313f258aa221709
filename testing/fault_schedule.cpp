/*
 * Helpers for long seeded runs: server options, random read lengths, and rule schedules that put a
 * run of normal replies before each single fault.
 */
#include "testing/fault_schedule.h"

namespace testkit {

test_server::ServerOptions long_run_server_options() {
    test_server::ServerOptions options;
    options.lifetime = std::chrono::minutes(10);
    options.record_requests = false;
    return options;
}

uint64_t random_read_length(std::mt19937& rng, uint64_t block_size) {
    // A draw from 0 to 14 (15%) gives 1 to 99 samples, 15 to 69 (55%) gives 100 up to block_size,
    // and 70 to 99 (30%) gives more than one block. With a block_size of 4000, that last range is
    // 4001 to 12000.
    const int kind = std::uniform_int_distribution<int>(0, 99)(rng);
    if (kind < 15) {
        return std::uniform_int_distribution<uint64_t>(1, 99)(rng);
    }
    if (kind < 70) {
        // block_size must be at least 100, because this distribution needs its lower bound no
        // larger than its upper.
        return std::uniform_int_distribution<uint64_t>(100, block_size)(rng);
    }
    return std::uniform_int_distribution<uint64_t>(block_size + 1, 3 * block_size)(rng);
}

void schedule_fault_sequence(test_server::TestBasecallServer& server, std::mt19937& rng, ipc_tools::MessageType type,
                             uint32_t max_run, const std::vector<test_server::Behaviour>& faults) {
    // max_run must be at least 2 for this range to be valid.
    std::uniform_int_distribution<uint32_t> run(2, max_run);
    for (const auto& fault : faults) {
        // For each fault, this adds a normal rule covering a random run of replies and then the
        // fault for one reply, in that order.
        server.add_rule(type, test_server::Behaviour::normal(), run(rng));
        server.add_rule(type, fault, 1);
    }
}

void schedule_faults(test_server::TestBasecallServer& server, std::mt19937& rng, ipc_tools::MessageType type,
                     uint32_t max_run, const std::vector<test_server::Behaviour>& faults, int rounds) {
    // faults must not be empty, because size() - 1 would wrap around to the largest size_t.
    std::uniform_int_distribution<size_t> fault(0, faults.size() - 1);
    std::vector<test_server::Behaviour> drawn;
    for (int i = 0; i < rounds; ++i) {
        drawn.push_back(faults[fault(rng)]);
    }
    schedule_fault_sequence(server, rng, type, max_run, drawn);
}

}  // namespace testkit
