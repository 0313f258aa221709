#pragma once

// One apps::Trellan client driven as an application drives it: on a thread
// of its own it passes seeded random reads (single and in lists; too short to
// send, batch sized and long), collects completed reads as it goes, starts a new
// connection when the old one ended in an error (disconnect, collect,
// connect), and finally finishes, collects and disconnects. Every accepted
// and every returned read goes into its ledger.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "apps/result_codes.h"
#include "apps/trellan.h"
#include "read_ledger.h"

namespace reliability {

struct DriverSettings {
    std::string address;
    std::string client_name = "reliability";
    uint32_t seed = 1;
    /// The driver stops passing once this many reads were accepted.
    size_t reads_to_pass = 500;
    /// Reads per pass_reads list: 1 (then pass_read) to this many.
    size_t max_list_length = 6;
    /// "max_message_size"; reads are up to three times as long.
    uint64_t block_size = 1000;
    uint64_t max_reads_queued = 10;
    uint32_t query_timeout_ms = 200;
    uint32_t reconnect_timeout_s = 30;
    /// How long one pass_read/pass_reads call may wait for room.
    uint32_t pass_timeout_ms = 20;
    /// The limit given to finish().
    uint64_t finish_limit_s = 30;
};

class ClientDriver {
public:
    explicit ClientDriver(DriverSettings settings);
    /// Joins the thread.
    ~ClientDriver();
    ClientDriver(const ClientDriver&) = delete;
    ClientDriver& operator=(const ClientDriver&) = delete;

    /// Starts driving on a thread of its own.
    void start();
    /// Waits until the driver has finished, collected and disconnected.
    void join();

    const DriverSettings& settings() const { return m_settings; }
    const ReadLedger& ledger() const { return m_ledger; }
    size_t num_accepted() const { return m_ledger.num_accepted(); }
    /// Connections made: changes to `connected`, reconnections included.
    size_t connections() const { return m_connections; }
    /// New connections the driver had to start after an error.
    size_t recoveries() const { return m_recoveries; }
    /// Passes answered `queue_full`.
    size_t queue_full_answers() const { return m_queue_full_answers; }
    /// What finish() returned.
    apps::Result finish_result() const { return m_finish_result; }
    /// What went wrong in driving itself (a connect that never succeeded, a
    /// read refused as bad), one text each.
    std::vector<std::string> failures() const;

private:
    void run();
    bool connect_with_retries();
    bool recover();
    /// Passes @p reads until they are taken, entering them in the ledger then.
    bool pass_until_taken(std::vector<apps::Read>& reads,
                          const std::vector<std::pair<uint64_t, uint64_t>>& tags_and_samples);
    void collect();
    void fail(const std::string& what);

    DriverSettings m_settings;
    std::unique_ptr<apps::Trellan> m_client;
    ReadLedger m_ledger;
    std::atomic<size_t> m_connections{0};
    std::atomic<size_t> m_recoveries{0};
    std::atomic<size_t> m_queue_full_answers{0};
    std::atomic<apps::Result> m_finish_result{apps::Result::success};
    mutable std::mutex m_mutex;
    std::vector<std::string> m_failures;
    std::thread m_thread;
};

}  // namespace reliability
