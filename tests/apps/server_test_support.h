#pragma once

// What the test basecall server received, for the client tests that run
// against it.

#include <cstdint>
#include <vector>

#include "testing/test_basecall_server.h"

namespace client_test {

/// The read tags the server received in first blocks and batches, in order.
inline std::vector<uint32_t> tags_sent(const test_server::TestBasecallServer& server) {
    std::vector<uint32_t> tags;
    for (const auto& request : server.requests()) {
        for (const auto& block : request.blocks) {
            if (block.block_index == 0) {
                tags.push_back(block.read_tag);
            }
        }
    }
    return tags;
}

}  // namespace client_test
