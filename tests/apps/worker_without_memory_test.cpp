// A connection whose worker thread runs out of memory, at each point of its
// life in turn: from then on every allocation on it fails, so its way out
// (the error's text, recording it, the log line, handing the reads back, the
// notice to the server) runs with no memory at all. The process must go on,
// every read the client took must come back exactly once, and the client
// must connect again. Its own process, as its allocations fail on request.

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "apps/trellan.h"
#include "testing/api_forms.h"
#include "testing/called_blocks.h"
#include "testing/failing_allocations.h"
#include "testing/test_basecall_server.h"

namespace {

using apps::ConnectionStatus;
using apps::PassReadResult;
using apps::Read;
using apps::Result;
using apps::Trellan;

constexpr uint64_t never = std::numeric_limits<uint64_t>::max();

// How many allocations the next worker thread makes before they fail.
std::atomic<uint64_t> worker_allocations_allowed{never};

// The worker's own allocations fail; libzmq's, on the same thread, do not:
// libzmq ends the process, or stops working, when one of them fails.
void arm_worker() {
    testkit::FailingAllocations::arm_this_thread(testkit::AfterAllocations{worker_allocations_allowed.load(), false});
}

// The allocations a worker may make in each run, in the order the runs go:
// every one early on (the handshake), more sparsely later (the exchange).
std::vector<uint64_t> schedule() {
    std::vector<uint64_t> allowed;
    for (uint64_t n = 0; n < 400; n += n < 100 ? 1 : 7) {
        allowed.push_back(n);
    }
    for (uint64_t n = 400; n < 4000; n += 97) {
        allowed.push_back(n);
    }
    return allowed;
}

// One connection's worth of reads: long ones alone and in a list, a short
// one, and a read the server splits into a sub-read. @returns the tags of the
// reads the client took.
std::vector<uint64_t> pass_reads(Trellan& client, test_server::TestBasecallServer& server, uint64_t& next_tag) {
    std::vector<uint64_t> taken;
    const auto take = [&](PassReadResult result, const std::vector<uint64_t>& tags) {
        EXPECT_NE(result, PassReadResult::bad_read);
        if (result == PassReadResult::success) {
            taken.insert(taken.end(), tags.begin(), tags.end());
        }
    };
    const uint64_t split = next_tag++;
    testkit::CalledBlockSpec sub_read = testkit::block_for(static_cast<uint32_t>(split), 3);
    sub_read.strand_id = "read-" + std::to_string(split);
    server.add_rule(ipc_tools::MessageType::GET_FIRST_CALLED_BLOCK,
                    test_server::Behaviour::raw_frame(testkit::called_block_frame(sub_read)), 1);
    Read first = testkit::api_read(split, 1000);
    take(client.pass_read(first, 0), {split});

    std::vector<uint64_t> tags;
    for (int i = 0; i < 3; ++i) {
        tags.push_back(next_tag++);
    }
    std::vector<Read> list = testkit::api_reads(tags);
    const uint64_t short_tag = next_tag++;
    list.push_back(testkit::api_read(short_tag, 50));
    tags.push_back(short_tag);
    take(client.pass_reads(list, 0), tags);

    const uint64_t long_tag = next_tag++;
    Read long_read = testkit::api_read(long_tag, 5000);
    take(client.pass_read(long_read, 0), {long_tag});
    return taken;
}

// With a state-change handler, every status change the worker makes on its
// way out also makes a notice for it, without memory too.
std::unique_ptr<Trellan> client_of(const test_server::TestBasecallServer& server, bool with_handler) {
    auto client = std::make_unique<Trellan>(server.address(), "dna_test", "", false);
    if (with_handler) {
        EXPECT_EQ(client->set_state_change_handler([](ConnectionStatus, ConnectionStatus, std::string) {}),
                  Result::success);
    }
    vorn::data_wrappers::v2::Metadata params;
    params.insert("query_timeout", uint32_t{1000});
    params.insert("reconnect_timeout", uint32_t{0});
    params.insert("max_reads_queued", uint64_t{100});
    params.insert("max_message_size", uint64_t{2000});  // the long read goes in blocks
    EXPECT_EQ(client->set_params(params), Result::success);
    EXPECT_EQ(client->set_callback_function(arm_worker), Result::success);
    return client;
}

class WorkerWithoutMemory : public testing::TestWithParam<bool> {};

TEST_P(WorkerWithoutMemory, EndsNormallyAndHandsEveryReadBackOnce) {
    const bool with_handler = GetParam();
    uint64_t next_tag = 1;
    int runs_that_failed = 0;
    int runs_that_failed_with_reads = 0;
    for (const uint64_t allowed : schedule()) {
        SCOPED_TRACE("worker allocations allowed: " + std::to_string(allowed));
        // A server of its own: a rule a run left unused would answer the next.
        test_server::TestBasecallServer server;
        const auto client = client_of(server, with_handler);
        worker_allocations_allowed = allowed;
        std::vector<uint64_t> taken;
        if (client->connect() == Result::success) {
            taken = pass_reads(*client, server, next_tag);
            client->finish(0);
        }
        if (client->get_status() == ConnectionStatus::error) {
            ++runs_that_failed;
            runs_that_failed_with_reads += taken.empty() ? 0 : 1;
        }
        client->disconnect();

        std::map<uint64_t, int> times;
        std::vector<std::vector<Read>> groups;
        client->get_completed_reads(groups);
        for (const auto& group : groups) {
            for (const auto& read : group) {
                if (read.get_sub_tag() == 0) {
                    ++times[read.get_read_tag()];
                }
            }
        }
        std::map<uint64_t, int> expected;
        for (const uint64_t tag : taken) {
            expected[tag] = 1;
        }
        ASSERT_EQ(times, expected) << "every read taken comes back exactly once";

        if (allowed == schedule().back()) {
            // Memory is back: the same client connects and calls reads.
            worker_allocations_allowed = never;
            ASSERT_EQ(client->connect(), Result::success);
            EXPECT_EQ(pass_reads(*client, server, next_tag).size(), 6u);
            EXPECT_EQ(client->finish(0), Result::success) << client->get_error_message();
            EXPECT_EQ(testkit::collected_reads(*client).size(), 7u) << "six reads and a sub-read, all called";
        }
    }
    EXPECT_GT(runs_that_failed, 0);
    EXPECT_GT(runs_that_failed_with_reads, 0) << "the worker ran out with reads to hand back";
}

INSTANTIATE_TEST_SUITE_P(StateChangeHandler, WorkerWithoutMemory, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) { return info.param ? "Set" : "NotSet"; });

}  // namespace
