// Passing reads to the engine and collecting the called reads. Every read
// the engine does not take goes back to the caller, whatever the way out.

#include <cstdint>
#include <unordered_map>
#include <utility>

#include "apps/caller_check.h"
#include "apps/read_checks.h"
#include "apps/result_translation.h"
#include "apps/trellan_impl.h"
#include "common/logger.h"

namespace apps {

namespace {

// The outcome of handing reads to the engine; `refusal` says why when the
// result is `bad_read`.
struct EngineOutcome {
    PassReadResult result;
    std::string refusal;
};

// The time-out a pass operation waits for room.
uint64_t wait_ms_of(uint32_t timeout_ms, uint32_t pass_read_timeout_ms) {
    return timeout_ms != 0 ? timeout_ms : pass_read_timeout_ms;
}

}  // namespace

bool TrellanImpl::validate_read(const Read& read, std::string& message) const {
    auto problem = find_read_problem(read.get_readholder(), read_settings().duplex);
    if (!problem) {
        return true;
    }
    message = std::move(*problem);
    return false;
}

PassReadResult TrellanImpl::pass_read(Read& read, uint32_t timeout_ms) {
    auto trace = create_hftrace("pass_read");
    EngineOutcome outcome{PassReadResult::not_accepting_reads, {}};
    if (const auto client = current_client()) {
        const ReadSettings settings = read_settings();
        interfaces::ReadHolder& record = read.get_readholder();
        if (auto problem = find_read_problem(record, settings.duplex)) {
            outcome = {PassReadResult::bad_read, std::move(*problem)};
        } else {
            stamp_read(record, settings.priority);
            const uint64_t wait_ms = wait_ms_of(timeout_ms, settings.pass_read_timeout_ms);
            const CallerCheck check(settings.interruption_check);
            outcome.result = to_pass_read_result(
                    client->pass_read(record, wait_ms, &outcome.refusal, check.for_engine()), "pass_read");
            check.rethrow_if_thrown();
            if (outcome.result == PassReadResult::success && current_client() != client) {
                // A short read goes straight to its engine client's output,
                // even one whose worker has ended; a connect() that replaced
                // that client meanwhile may have carried its output already.
                carry_completed_reads(*client);
            }
        }
    }
    if (outcome.result == PassReadResult::bad_read && m_warn_on_bad_read) {
        COMMON_LOG(common::logging::warning) << outcome.refusal;
    }
    trace.message([&] { return to_string(outcome.result); });
    return outcome.result;
}

PassReadResult TrellanImpl::pass_reads(std::vector<Read>& reads, uint32_t timeout_ms) {
    auto trace = create_hftrace("pass_reads");
    interfaces::ReadList records;
    for (Read& read : reads) {
        records.push_back(read.release_readholder());
    }
    reads.clear();
    // Wraps every record still in the list in a new read at the end of reads, in order.
    const auto give_back = [&records, &reads] {
        for (auto& record : records) {
            reads.push_back(Read(std::move(record)));
        }
        records.clear();
    };

    EngineOutcome outcome{PassReadResult::not_accepting_reads, {}};
    try {
        if (const auto client = current_client()) {
            const ReadSettings settings = read_settings();
            outcome = {PassReadResult::success, {}};
            for (auto& record : records) {
                if (auto problem = find_read_problem(*record, settings.duplex)) {
                    outcome = {PassReadResult::bad_read, std::move(*problem)};
                    break;
                }
                stamp_read(*record, settings.priority);
            }
            if (outcome.result == PassReadResult::success) {
                const uint64_t wait_ms = wait_ms_of(timeout_ms, settings.pass_read_timeout_ms);
                const CallerCheck check(settings.interruption_check);
                outcome.result = to_pass_read_result(
                        client->pass_reads(records, wait_ms, &outcome.refusal, check.for_engine()), "pass_reads");
                check.rethrow_if_thrown();
            }
        }
    } catch (...) {
        // A "read_id" that is not a string, or the interruption check's
        // exception: no read may be lost to it.
        give_back();
        throw;
    }
    if (outcome.result == PassReadResult::bad_read && m_warn_on_bad_read) {
        COMMON_LOG(common::logging::warning) << outcome.refusal;
    }
    trace.message([&] { return to_string(outcome.result); });
    give_back();
    return outcome.result;
}

void TrellanImpl::get_completed_reads(std::vector<std::vector<Read>>& out) {
    // Not used by the engine, but read before any record moves: copying the
    // settings allocates.
    const auto priority = static_cast<interfaces::ReadPriority>(read_settings().priority);
    interfaces::ReadList completed;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        completed.swap(m_carried_reads);
    }
    try {
        if (const auto client = current_client()) {
            client->get_completed_reads(completed, priority);
        }
        hand_out_in_groups(completed, out);
    } catch (...) {
        // Every allocation comes before the first record leaves the list, so
        // all of them are still here: they come first from the next call.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_carried_reads.splice(m_carried_reads.begin(), completed);
        throw;
    }
}

void TrellanImpl::hand_out_in_groups(interfaces::ReadList& completed, std::vector<std::vector<Read>>& out) {
    // A read the server split comes back as several records of one read tag.
    // The groups are laid out first, each with room for its records.
    std::vector<size_t> group_of_record;
    group_of_record.reserve(completed.size());
    std::vector<std::vector<Read>> groups;
    {
        std::unordered_map<uint64_t, size_t> group_of_tag;
        group_of_tag.reserve(completed.size());
        std::vector<size_t> group_sizes;
        for (const auto& record : completed) {
            const auto [position, is_new] = group_of_tag.emplace(record->read_tag, group_sizes.size());
            if (is_new) {
                group_sizes.push_back(0);
            }
            ++group_sizes[position->second];
            group_of_record.push_back(position->second);
        }
        groups.resize(group_sizes.size());
        for (size_t group = 0; group < groups.size(); ++group) {
            groups[group].reserve(group_sizes[group]);
        }
    }
    out.reserve(out.size() + groups.size());

    // Nothing below allocates or throws: the records move all together.
    auto group = group_of_record.begin();
    for (auto& record : completed) {
        groups[*group++].push_back(Read(std::move(record)));
    }
    completed.clear();
    for (auto& reads : groups) {
        out.push_back(std::move(reads));
    }
}

}  // namespace apps
