#pragma once

// One read passed to a client whose server answers it with hostile called
// blocks, until the client gives the connection up: what the client said,
// what it handed back, and how far the process's resident memory grew.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "apps/trellan.h"
#include "testing/called_blocks.h"
#include "testing/reply_rules.h"

namespace reliability {

struct HostileReadRun {
    /// The client's error message once it is in `error`; empty if it never got there.
    std::string error_message;
    /// What get_completed_reads() gave back afterwards.
    std::vector<std::vector<apps::Read>> groups;
    /// The peak resident size while the read was answered, less the size before.
    uint64_t resident_growth = 0;
};

/// Forged answers to GET_FIRST_CALLED_BLOCK: sub-read 1, 2, 3, ... of
/// whatever read the client has in flight, each a single block of a read of
/// @p duration samples, then changed by @p change when given.
test_server::Behaviour numbered_sub_reads(uint32_t duration,
                                          std::function<void(testkit::CalledBlockSpec&)> change = {});

/// Connects a client to the server at @p address, passes @p read and waits
/// for the client to end the connection with an error.
HostileReadRun run_hostile_read(const std::string& address, apps::Read read);

/// Passes read 1 of @p samples to a client whose server answers it with
/// sub-read blocks changed by @p change, frames of some @p frame_bytes, one
/// more than a client keeps of a read; expects the client to refuse the first
/// of them as a malformed reply with @p fault before it keeps anything of it,
/// so that the process grows by little more than the frames in transit, and
/// to give the read back once, uncalled, without sub-reads.
void expect_fat_sub_reads_refused_at_once(uint32_t samples, uint64_t frame_bytes,
                                          std::function<void(testkit::CalledBlockSpec&)> change,
                                          const std::string& fault);

}  // namespace reliability
