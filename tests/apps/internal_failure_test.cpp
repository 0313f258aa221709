// Failures of the platform at the library's edges. Inside pass_read or
// pass_reads (here a mutex that refuses to lock, as std::mutex reports with
// std::system_error) such a failure is not the read's fault: it must never
// come back as `bad_read`, and no read may be lost to it. Every lock the call
// takes is failed in turn, so the test does not depend on which locks the
// client takes or in what order. A server query, in turn, reports it as
// `failed` however early it comes.
//
// This executable defines pthread_mutex_lock itself, in front of the C
// library's: it fails the chosen lock of the arming thread and passes every
// other lock of the process on. It also takes its operator new from the test
// kit, which fails allocations of a thread on request.

#include <dlfcn.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "apps/server_query.h"
#include "apps/trellan.h"
#include "testing/api_forms.h"
#include "testing/called_blocks.h"
#include "testing/failing_allocations.h"
#include "testing/test_basecall_server.h"

namespace {

using LockFunction = int (*)(pthread_mutex_t*);

std::atomic<LockFunction> next_lock{nullptr};

// While armed, the locks this thread takes are counted, and the one numbered
// `fail_at` (from 1) fails; 0 fails none.
thread_local bool armed = false;
thread_local uint64_t locks_taken = 0;
thread_local uint64_t fail_at = 0;

// Counts the locks of @p call, failing the one numbered @p lock_to_fail.
template <typename Call>
void run_armed(uint64_t lock_to_fail, Call&& call) {
    locks_taken = 0;
    fail_at = lock_to_fail;
    armed = true;
    try {
        call();
    } catch (...) {
        armed = false;
        throw;
    }
    armed = false;
}

}  // namespace

extern "C" int pthread_mutex_lock(pthread_mutex_t* mutex) {
    if (armed && ++locks_taken == fail_at) {
        return EDEADLK;
    }
    LockFunction lock = next_lock.load();
    if (lock == nullptr) {
        lock = reinterpret_cast<LockFunction>(dlsym(RTLD_NEXT, "pthread_mutex_lock"));
        next_lock.store(lock);
    }
    return lock(mutex);
}

namespace {

using apps::PassReadResult;
using apps::Read;
using apps::Result;
using apps::Trellan;
using testkit::api_reads;
using testkit::tags_of;

class InternalFailure : public ::testing::Test {
protected:
    void SetUp() override {
        client = std::make_unique<Trellan>(server.address(), "dna_test", "", false);
        vorn::data_wrappers::v2::Metadata params;
        params.insert("query_timeout", uint32_t{250});
        params.insert("max_reads_queued", uint64_t{1000});
        ASSERT_EQ(client->set_params(params), Result::success);
        ASSERT_EQ(client->connect(), Result::success);
    }

    // Passes reads of the next @p count tags with @p pass, failing lock
    // @p lock_to_fail (0: none). Returns whether it threw std::system_error;
    // any other answer must not be `bad_read`. Reads that left the caller are
    // noted as taken, the others must be back with the caller, unchanged and
    // in order.
    bool pass(uint64_t count, uint64_t lock_to_fail) {
        std::vector<uint64_t> tags;
        std::vector<std::string> tag_texts;
        for (uint64_t i = 0; i < count; ++i) {
            tags.push_back(next_tag);
            tag_texts.push_back(std::to_string(next_tag++));
        }
        std::vector<Read> reads = api_reads(tags);
        Read& single = reads.front();
        bool threw = false;
        PassReadResult result = PassReadResult::success;
        try {
            run_armed(lock_to_fail,
                      [&] { result = count == 1 ? client->pass_read(single, 0) : client->pass_reads(reads, 0); });
        } catch (const std::system_error& failure) {
            EXPECT_EQ(failure.code(), std::errc::resource_deadlock_would_occur);
            threw = true;
        }
        EXPECT_NE(result, PassReadResult::bad_read);
        const bool left = count == 1 ? single.get_datasets().empty() : reads.empty();
        if (left) {
            taken.insert(taken.end(), tags.begin(), tags.end());
        } else {
            EXPECT_EQ(tags_of(reads), tag_texts) << "reads not taken stay the caller's, in order";
        }
        return threw;
    }

    // The most locks one successful pass of @p count reads takes on the calling thread.
    uint64_t locks_of_a_pass(uint64_t count) {
        uint64_t most = 0;
        // Twice: the first call of a process may take locks of its own.
        for (int i = 0; i < 2; ++i) {
            EXPECT_FALSE(pass(count, 0));
            most = std::max(most, locks_taken);
        }
        return most;
    }

    // How often each read came back once every read is in.
    std::map<uint64_t, int> collect_all() {
        EXPECT_EQ(client->finish(0), Result::success);
        std::vector<std::vector<Read>> groups;
        client->get_completed_reads(groups);
        std::map<uint64_t, int> times;
        for (const auto& group : groups) {
            for (const auto& read : group) {
                ++times[read.get_read_tag()];
            }
        }
        return times;
    }

    test_server::TestBasecallServer server;
    std::unique_ptr<Trellan> client;
    uint64_t next_tag = 1;
    std::vector<uint64_t> taken;
};

TEST_F(InternalFailure, AFailedLockIsNeverABadReadAndLosesNoRead) {
    for (const uint64_t count : {1, 3}) {
        SCOPED_TRACE(count == 1 ? "pass_read" : "pass_reads");
        const uint64_t locks = locks_of_a_pass(count);
        ASSERT_GT(locks, 0u);
        bool some_threw = false;
        for (uint64_t k = 1; k <= locks; ++k) {
            SCOPED_TRACE("failing lock " + std::to_string(k) + " of " + std::to_string(locks));
            some_threw = pass(count, k) || some_threw;
        }
        EXPECT_TRUE(some_threw);
    }

    std::map<uint64_t, int> expected;
    for (const uint64_t tag : taken) {
        expected[tag] = 1;
    }
    EXPECT_EQ(collect_all(), expected) << "every read taken comes back exactly once";
}

// Called reads waiting in @p client: those carried from a connection before
// and those of the current one, among them a read split into a sub-read and a
// read too short to send. @returns the tags (as tags_of()) of every read.
std::vector<std::string> leave_called_reads(Trellan& client, test_server::TestBasecallServer& server,
                                            uint64_t first_tag) {
    std::vector<std::string> tags;
    const auto pass_and_finish = [&](std::vector<Read> reads) {
        for (const auto& tag : tags_of(reads)) {
            tags.push_back(tag);
        }
        EXPECT_EQ(client.connect(), Result::success);
        EXPECT_EQ(client.pass_reads(reads, 0), PassReadResult::success);
        EXPECT_EQ(client.finish(0), Result::success);
    };
    testkit::CalledBlockSpec sub_read = testkit::block_for(static_cast<uint32_t>(first_tag), 5);
    sub_read.strand_id = "read-" + std::to_string(first_tag);
    server.add_rule(ipc_tools::MessageType::GET_FIRST_CALLED_BLOCK,
                    test_server::Behaviour::raw_frame(testkit::called_block_frame(sub_read)), 1);
    tags.push_back(testkit::tag_text(first_tag, 5));
    std::vector<Read> reads = api_reads({first_tag, first_tag + 1});
    reads.push_back(testkit::api_read(first_tag + 2, 50));
    pass_and_finish(std::move(reads));
    pass_and_finish(api_reads({first_tag + 3, first_tag + 4}));
    return tags;
}

// Every allocation of get_completed_reads() fails in turn: the call then
// hands out nothing and changes nothing, and the next one hands out every
// read, each exactly once.
TEST(CollectionPlatformFailure, AFailedAllocationLosesNoReadAndHandsNoneOutTwice) {
    test_server::TestBasecallServer server;
    uint64_t first_tag = 1;
    for (uint64_t allowed = 0;; ++allowed) {
        SCOPED_TRACE("allocations allowed: " + std::to_string(allowed));
        Trellan client(server.address(), "dna_test", "", false);
        std::vector<std::string> expected = leave_called_reads(client, server, first_tag);
        first_tag += 10;

        std::vector<std::vector<Read>> groups(1);
        groups.front().push_back(testkit::api_read(9999, 50));
        uint64_t failures = 0;
        try {
            testkit::FailingAllocations no_memory(testkit::AfterAllocations{allowed}, true);
            client.get_completed_reads(groups);
            failures = no_memory.failures();
        } catch (const std::bad_alloc&) {
            failures = 1;
            ASSERT_EQ(groups.size(), 1u) << "a failed call hands nothing out";
            ASSERT_EQ(tags_of(groups.front()), std::vector<std::string>{"9999"});
        }
        client.get_completed_reads(groups);
        std::vector<std::string> collected;
        for (auto group = groups.begin() + 1; group != groups.end(); ++group) {
            for (const auto& tag : tags_of(*group)) {
                collected.push_back(tag);
            }
            EXPECT_EQ(group->front().get_sub_tag(), 0u) << "a read leads its group";
        }
        std::sort(collected.begin(), collected.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(collected, expected);
        if (failures == 0) {
            EXPECT_GT(allowed, 5u) << "every allocation of the call was failed once";
            break;
        }
    }
}

// The first allocation of the call fails: one of the query's own frame,
// before any request, is a failure like any other and leaves the output as it
// was.
TEST(QueryPlatformFailure, IsFailedAndLeavesTheOutput) {
    test_server::TestBasecallServer server;
    std::string state;
    // Once first, so that what the process sets up on a first query (its
    // trace domains) is in place and the failure falls in the query's frame.
    ASSERT_EQ(apps::server_query::get_server_internal_state(state, server.address(), 2000), Result::success);
    state = "as it was";
    std::string address = server.address();  // copied before allocations fail
    Result result = Result::success;
    {
        testkit::FailingAllocations no_memory(1, true);
        result = apps::server_query::get_server_internal_state(state, std::move(address), 2000);
        EXPECT_EQ(no_memory.failures(), 1u);
    }
    EXPECT_EQ(result, Result::failed);
    EXPECT_EQ(state, "as it was");

    EXPECT_EQ(apps::server_query::get_server_internal_state(state, server.address(), 2000), Result::success);
    EXPECT_NE(state, "as it was");
}

}  // namespace
