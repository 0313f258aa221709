/*
 * Keeps the books of one client's reads in a mutex-guarded map from read tag to sample count and
 * return count, next to running tallies. accepted adds an entry, refused removes one and returned
 * raises its count before check_identity classifies the record. summary copies the tallies and
 * adds one problem for each entry returned zero times or more than once, then caps the list.
 * accepted must come before returned for the same tag, or the return is reported as never
 * accepted.
 */
#include "read_ledger.h"

namespace reliability {

namespace {

// Past this many, a failing scenario's report would only repeat itself.
constexpr size_t MAX_PROBLEMS_LISTED = 20;
// Mirrors the documented limit below which the client never sends a read; such reads still must
// come back.
constexpr uint64_t SHORTEST_SENT_READ = 100;

std::string read_name(uint64_t read_tag) {
    return "read tag " + std::to_string(read_tag);
}

}  // namespace

void ReadLedger::accepted(uint64_t read_tag, uint64_t samples) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // A duplicate tag keeps its first entry and sample count and is reported as a problem.
    if (!m_reads.emplace(read_tag, Entry{samples, 0}).second) {
        m_counts.problems.push_back(read_name(read_tag) + " accepted twice");
    }
}

void ReadLedger::refused(uint64_t read_tag) {
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto entry = m_reads.find(read_tag);
    // A refusal of a tag never accepted is ignored.
    if (entry == m_reads.end()) {
        return;
    }
    // accepted runs before the pass, so another thread may already have collected the read; a
    // return before the refusal is a problem.
    if (entry->second.times_returned != 0) {
        m_counts.problems.push_back(read_name(read_tag) + " came back although the client refused it");
    }
    // Erasing keeps the refused read out of summary's "never came back" checks.
    m_reads.erase(entry);
}

void ReadLedger::returned(const apps::Read& read) {
    std::lock_guard<std::mutex> lock(m_mutex);
    const uint64_t read_tag = read.get_read_tag();
    const auto entry = m_reads.find(read_tag);
    if (entry == m_reads.end()) {
        m_counts.problems.push_back(read_name(read_tag) + " came back but was never accepted");
        return;
    }
    // Sub-reads are tested after the lookup, so a sub-read of an unknown tag is still reported; a
    // known one only raises the tally.
    if (read.get_sub_tag() != 0) {
        ++m_counts.sub_reads;
        return;
    }
    ++entry->second.times_returned;
    check_identity(read, entry->second);
}

// Runs under the lock already held by returned and takes none of its own.
void ReadLedger::check_identity(const apps::Read& read, const Entry& entry) {
    const std::string name = read_name(read.get_read_tag());
    const std::string read_id = read.get_by_name("read_id");
    // Tag 42 must come back with read_id "read-42".
    if (read_id != "read-" + std::to_string(read.get_read_tag())) {
        m_counts.problems.push_back(name + " came back as '" + read_id + "'");
    }
    const auto& datasets = read.get_datasets();
    const auto raw_data = datasets.find(dataset::raw_data);
    // A missing raw_data dataset and a wrong sample count give the same problem.
    if (raw_data == datasets.end() || raw_data->second.count != entry.samples) {
        m_counts.problems.push_back(name + " came back without its " + std::to_string(entry.samples) + " samples");
    }
    const auto sequence = datasets.find(dataset::sequence);
    if (sequence == datasets.end()) {
        ++m_counts.uncalled;
        return;
    }
    ++m_counts.called;
    // A strand id other than the read id marks a forged reply; its base count is not checked.
    if (read.get_by_name("strand_id") != read_id) {
        ++m_counts.called_by_forged_reply;
        return;
    }
    // A null text counts as zero bases.
    const size_t bases = sequence->second.text != nullptr ? sequence->second.text->size() : 0;
    // Integer division: 1003 samples expect 1003 / 5 = 200 bases.
    if (bases != entry.samples / SAMPLES_PER_BASE) {
        m_counts.problems.push_back(name + " was called with " + std::to_string(bases) + " bases, expected " +
                                    std::to_string(entry.samples / SAMPLES_PER_BASE));
    }
}

size_t ReadLedger::num_accepted() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_reads.size();
}

LedgerSummary ReadLedger::summary() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    LedgerSummary summary = m_counts;
    // accepted counts the entries still held, that is, accepted minus refused.
    summary.accepted = m_reads.size();
    for (const auto& [read_tag, entry] : m_reads) {
        if (entry.samples < SHORTEST_SENT_READ) {
            ++summary.too_short_to_send;
        }
        if (entry.times_returned == 0) {
            summary.problems.push_back(read_name(read_tag) + " never came back");
        } else if (entry.times_returned > 1) {
            summary.problems.push_back(read_name(read_tag) + " came back " + std::to_string(entry.times_returned) +
                                       " times");
        }
    }
    // With 25 problems the first 20 are kept and "and 5 more" is appended, giving 21 lines.
    if (summary.problems.size() > MAX_PROBLEMS_LISTED) {
        const size_t more = summary.problems.size() - MAX_PROBLEMS_LISTED;
        summary.problems.resize(MAX_PROBLEMS_LISTED);
        summary.problems.push_back("and " + std::to_string(more) + " more");
    }
    return summary;
}

}  // namespace reliability
