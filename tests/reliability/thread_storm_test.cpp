// Eight threads call every method of one connected apps::Trellan, in random
// order, for thirty seconds against the test server: connects, finishes and
// disconnects cross each other and the passing and collecting of reads. Every
// call returns, and every read the client accepted comes back exactly once.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "apps/trellan.h"
#include "read_ledger.h"
#include "testing/api_forms.h"
#include "testing/fault_schedule.h"
#include "testing/wait.h"

namespace {

using apps::ConnectionStatus;
using apps::PassReadResult;
using apps::Read;
using apps::Result;
using vorn::data_wrappers::v2::Metadata;

// Eight threads share one client. Thread i seeds its generator with 20270601 + i, and the vector
// of current operations has one slot per thread.
constexpr int storm_threads = 8;
// Each thread starts new operations only while the clock is before the deadline, so a call begun
// just before it can run past it; stuck_after allows for that.
constexpr std::chrono::seconds storm_time{30};
// Every call is bounded by these limits; a thread that has not come back this
// long after the storm ended is stuck.
constexpr std::chrono::seconds stuck_after{120};
// The same value goes into max_message_size in set_params and into random_read_length in pass, so
// changing it changes both.
constexpr uint64_t block_size = 1000;

// Each enumerator except count is one storm action. count only gives the random pick its upper
// bound, and call ignores it. name_of's table must list the names in this same order.
enum class Operation {
    set_params,
    set_priority,
    set_callback_function,
    set_state_change_handler,
    connect,
    getters,
    get_internal_state,
    finish,
    disconnect,
    no_more_data,
    pass_read,
    pass_reads,
    get_completed_reads,
    count,
};

// Indexes the table by enum value, so it is valid only for 0 to count - 1. The watchdog calls it
// only for slots holding a value of at least 0, and run writes -1 once a thread is finished.
const char* name_of(Operation operation) {
    static const char* const names[] = {"set_params",
                                        "set_priority",
                                        "set_callback_function",
                                        "set_state_change_handler",
                                        "connect",
                                        "getters",
                                        "get_internal_state",
                                        "finish",
                                        "disconnect",
                                        "no_more_data",
                                        "pass_read",
                                        "pass_reads",
                                        "get_completed_reads"};
    return names[static_cast<int>(operation)];
}

// Does nothing. It exists only so set_callback_function can switch between a real function and
// nullptr.
void on_thread_start() {}

// One client is shared by every thread, with no locking here, because the client's own thread
// safety is what is under test. Every pass books its reads in the ledger, and every collect
// reports what came back. Read tags come from one atomic counter, so no two passed reads share a
// tag.
class Storm {
public:
    explicit Storm(const std::string& address) : m_client(address, "dna_test", "", false) {}

    // Runs one storm thread until @p deadline.
    void run(uint32_t seed, std::chrono::steady_clock::time_point deadline, std::atomic<int>& current) {
        // Each thread gets its own generator, so a thread's choices repeat from run to run, while
        // the interleaving between threads does not.
        std::mt19937 rng(seed);
        // The distribution is inclusive at both ends. With 13 real operations it yields 0 to 12
        // and never count.
        std::uniform_int_distribution<int> pick(0, static_cast<int>(Operation::count) - 1);
        while (std::chrono::steady_clock::now() < deadline) {
            const auto operation = static_cast<Operation>(pick(rng));
            // Published before the call, so the watchdog can name the operation a stuck thread is
            // inside.
            current = static_cast<int>(operation);
            call(operation, rng);
        }
        // -1 marks a finished thread, and the watchdog skips it.
        current = -1;
    }

    // After the storm: stop whatever connection is left and collect the rest.
    void drain() {
        // Runs only after every storm thread has joined, so nothing races this final collect, and
        // the ledger summary sees every read that comes back.
        m_client.disconnect();
        collect();
    }

    const reliability::ReadLedger& ledger() const { return m_ledger; }
    uint64_t connections() const { return m_connections; }

private:
    // Runs one operation against the shared client. Results are mostly discarded: the test checks
    // only that calls return and how reads are accounted for in the ledger.
    void call(Operation operation, std::mt19937& rng) {
        switch (operation) {
            case Operation::set_params: {
                Metadata params;
                // Short query and reconnect timeouts are the limits the stuck_after comment relies
                // on. The queue limit is 4 reads, and move_enabled is chosen at random on each
                // call.
                params.insert("query_timeout", uint32_t{2000});
                params.insert("reconnect_timeout", uint32_t{1});
                params.insert("max_message_size", block_size);
                params.insert("max_reads_queued", uint64_t{4});
                params.insert("move_enabled", rng() % 2 == 0);
                m_client.set_params(params);
                break;
            }
            case Operation::set_priority:
                // Picks a Priority by its number, 0, 1 or 2.
                m_client.set_priority(static_cast<Read::Priority>(rng() % 3));
                break;
            case Operation::set_callback_function:
                // Alternates at random between setting a callback and clearing it.
                m_client.set_callback_function(rng() % 2 == 0 ? on_thread_start : nullptr);
                break;
            case Operation::set_state_change_handler:
                // Replaces the handler while other threads may be in the middle of connecting or
                // disconnecting. The counter is atomic because the handler can run during any
                // thread's call.
                m_client.set_state_change_handler(
                        [this](ConnectionStatus, ConnectionStatus, const std::string&) { ++m_notifications; });
                break;
            case Operation::connect:
                // Only successful connects are counted, and the test requires at least one.
                if (m_client.connect() == Result::success) {
                    ++m_connections;
                }
                break;
            case Operation::getters: {
                static_cast<void>(m_client.get_status());
                static_cast<void>(m_client.get_error_message());
                static_cast<void>(m_client.num_completed_reads());
                Metadata config;
                m_client.get_basecalling_config(config);
                std::string header;
                m_client.get_alignment_sam_header(header);
                apps::ConnectedServerInfo info;
                m_client.get_connected_server_info(info);
                std::string reason;
                // This read uses tag 0. Passed tags start at 1, so this read never enters the
                // ledger.
                m_client.validate_read(testkit::api_read(0, 500), reason);
                break;
            }
            case Operation::get_internal_state:
                static_cast<void>(m_client.get_internal_state());
                break;
            case Operation::finish:
                // Picks the argument 0 or 1 at random.
                m_client.finish(rng() % 2);
                break;
            case Operation::disconnect:
                m_client.disconnect();
                break;
            case Operation::no_more_data:
                m_client.no_more_data();
                break;
            case Operation::pass_read:
            case Operation::pass_reads:
                // pass_reads sends 1 to 5 reads (1 + rng() % 5), and pass_read always sends
                // exactly one.
                pass(operation == Operation::pass_reads ? 1 + rng() % 5 : 1, rng);
                break;
            case Operation::get_completed_reads:
                collect();
                break;
            case Operation::count:
                break;
        }
    }

    // Builds count reads with fresh tags, books each one as accepted, then passes them with a
    // random wait. If the client does not report success, every read of this call is marked
    // refused.
    void pass(size_t count, std::mt19937& rng) {
        std::vector<Read> reads;
        std::vector<uint64_t> tags;
        for (size_t i = 0; i < count; ++i) {
            const uint64_t samples = testkit::random_read_length(rng, block_size);
            // The atomic post-increment hands each thread a distinct tag, even when passes run at
            // the same time.
            const uint64_t read_tag = m_next_tag++;
            // Booked first: another thread may collect a short read the moment it is taken.
            m_ledger.accepted(read_tag, samples);
            reads.push_back(testkit::api_read(read_tag, samples));
            tags.push_back(read_tag);
        }
        // The wait is 0 to 19 milliseconds.
        const uint32_t wait_ms = rng() % 20;
        const PassReadResult result =
                count == 1 ? m_client.pass_read(reads.front(), wait_ms) : m_client.pass_reads(reads, wait_ms);
        if (result != PassReadResult::success) {
            for (const uint64_t read_tag : tags) {
                m_ledger.refused(read_tag);
            }
        }
    }

    // Takes every completed group the client holds and reports each read to the ledger. The
    // ledger's summary later checks these against the accepted tags.
    void collect() {
        std::vector<std::vector<Read>> groups;
        m_client.get_completed_reads(groups);
        for (const auto& group : groups) {
            for (const auto& read : group) {
                m_ledger.returned(read);
            }
        }
    }

    apps::Trellan m_client;
    reliability::ReadLedger m_ledger;
    // Starts at 1, so tag 0, which validate_read uses, never names a passed read.
    std::atomic<uint64_t> m_next_tag{1};
    std::atomic<uint64_t> m_connections{0};
    std::atomic<uint64_t> m_notifications{0};
};

TEST(ThreadStorm, EveryMethodFromEightThreadsReturnsAndEveryReadComesBackOnce) {
    test_server::TestBasecallServer server(testkit::long_run_server_options());
    Storm storm(server.address());

    const auto deadline = std::chrono::steady_clock::now() + storm_time;
    // A vector of atomics cannot be resized, so all slots are created here, before any thread
    // starts. Each slot is written by one thread and read by the watchdog.
    std::vector<std::atomic<int>> current(storm_threads);
    std::mutex mutex;
    std::condition_variable all_done;
    int done = 0;
    std::vector<std::thread> threads;
    for (int i = 0; i < storm_threads; ++i) {
        // Captures the locals by reference and i by value, so each thread keeps its own index.
        threads.emplace_back([&, i] {
            storm.run(20270601 + i, deadline, current[i]);
            std::lock_guard<std::mutex> lock(mutex);
            // Incremented under the mutex, so the watchdog's predicate reads a settled count.
            ++done;
            all_done.notify_all();
        });
    }
    {
        std::unique_lock<std::mutex> lock(mutex);
        // Waits until 150 seconds after the start at most, which is the 30 second storm plus
        // stuck_after. The predicate guards against spurious wake-ups.
        if (!all_done.wait_until(lock, deadline + stuck_after, [&] { return done == storm_threads; })) {
            for (int i = 0; i < storm_threads; ++i) {
                if (current[i] >= 0) {
                    std::cerr << "storm thread " << i << " stuck in "
                              << name_of(static_cast<Operation>(current[i].load())) << "\n";
                }
            }
            // Joining a stuck thread would hang the run instead of failing it.
            std::abort();
        }
    }
    // Joined only after every thread has reported done, so no join can block on a stuck thread.
    for (auto& thread : threads) {
        thread.join();
    }
    storm.drain();

    const reliability::LedgerSummary summary = storm.ledger().summary();
    RecordProperty("accepted", std::to_string(summary.accepted));
    RecordProperty("called", std::to_string(summary.called));
    RecordProperty("connections", std::to_string(storm.connections()));
    EXPECT_GT(summary.accepted, 0u);
    EXPECT_GT(storm.connections(), 0u);
    // Every accepted read must come back exactly once, either called or uncalled.
    EXPECT_EQ(summary.called + summary.uncalled, summary.accepted);
    EXPECT_TRUE(summary.problems.empty()) << ::testing::PrintToString(summary.problems);
}

}  // namespace
