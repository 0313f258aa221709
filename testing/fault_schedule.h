#pragma once

// Seeded faults and read lengths for long runs against the test server.

#include <cstdint>
#include <random>
#include <vector>

#include "ipc_tools/message_type.h"
#include "testing/test_basecall_server.h"

namespace testkit {

/// Options of a test server for a long seeded run: bounded by the test's own
/// time-out rather than the server's lifetime, which a sanitizer build could
/// outlast, and keeping no record of the requests, which would only grow.
test_server::ServerOptions long_run_server_options();

/// A seeded read length in samples for blocks of @p block_size: 15% too short
/// to send, 55% up to one block (they share batch messages when passed in a
/// list), the rest up to three blocks.
uint64_t random_read_length(std::mt19937& rng, uint64_t block_size);

/// For requests of type @p type: before each of @p faults in turn, a run of 2
/// to @p max_run normal replies.
void schedule_fault_sequence(test_server::TestBasecallServer& server, std::mt19937& rng, ipc_tools::MessageType type,
                             uint32_t max_run, const std::vector<test_server::Behaviour>& faults);

/// schedule_fault_sequence() with @p rounds faults drawn from @p faults.
void schedule_faults(test_server::TestBasecallServer& server, std::mt19937& rng, ipc_tools::MessageType type,
                     uint32_t max_run, const std::vector<test_server::Behaviour>& faults, int rounds = 200);

}  // namespace testkit
