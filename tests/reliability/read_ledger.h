#pragma once

// The books of one client's reads: what pass_read/pass_reads accepted and
// what get_completed_reads handed back, so that a scenario can tell whether
// every accepted read came back exactly once, as itself.

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "apps/read.h"

namespace reliability {

/// The test server's calls: one base per full window of this many samples.
constexpr uint64_t SAMPLES_PER_BASE = 5;

struct LedgerSummary {
    size_t accepted = 0;
    /// Accepted reads of fewer than 100 samples, which the client never sends.
    size_t too_short_to_send = 0;
    /// Returned with a called sequence; among them, called by a reply the
    /// scenario forged (another strand id than the read's own).
    size_t called = 0;
    size_t called_by_forged_reply = 0;
    size_t uncalled = 0;
    /// Records the server split off a read (sub tag not 0): never passed in,
    /// so they do not count as returns of the read.
    size_t sub_reads = 0;
    /// Everything that breaks the promise, one text each: a read never
    /// returned, returned twice, not the read that was passed, called wrongly,
    /// or returned without having been passed.
    std::vector<std::string> problems;
};

/// Thread-safe.
class ReadLedger {
public:
    /// The client accepted the read of @p read_tag, which has @p samples samples.
    /// Where another thread may collect the read at once, call it before
    /// passing the read, and refused() when the client did not take it.
    void accepted(uint64_t read_tag, uint64_t samples);
    /// The client did not take the read of @p read_tag after all.
    void refused(uint64_t read_tag);
    /// The client handed @p read back.
    void returned(const apps::Read& read);

    size_t num_accepted() const;
    LedgerSummary summary() const;

private:
    struct Entry {
        uint64_t samples = 0;
        int times_returned = 0;
    };
    void check_identity(const apps::Read& read, const Entry& entry);

    mutable std::mutex m_mutex;
    std::map<uint64_t, Entry> m_reads;
    LedgerSummary m_counts;
};

}  // namespace reliability
