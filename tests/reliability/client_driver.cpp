/*
 * Runs one client end to end on its own thread: start launches run, which configures the client,
 * connects with retries, and hands seeded random read lists to pass_until_taken until enough reads
 * are accepted. After that it finishes, collects, disconnects and collects again. The pass,
 * recover and connect paths each call collect after every step, so returned reads reach the ledger
 * as soon as the client holds them. The counters are atomics and the failure list sits behind a
 * mutex so the getters can be read from another thread.
 */
#include "client_driver.h"

#include <exception>
#include <random>
#include <utility>

#include "testing/api_forms.h"
#include "testing/fault_schedule.h"

namespace reliability {

namespace {

using apps::ConnectionStatus;
using apps::PassReadResult;
using apps::Result;

constexpr int CONNECT_ATTEMPTS = 10;

// Whatever the server sent, rendering a returned read may throw but must not crash.
void render(const apps::Read& read) {
    try {
        // Only whether rendering a returned read crashes matters here, so the lines are thrown
        // away and any exception is swallowed.
        static_cast<void>(read.extract_sam_and_bed_lines(5.0f));
    } catch (const std::exception&) {
    }
}

}  // namespace

ClientDriver::ClientDriver(DriverSettings settings) : m_settings(std::move(settings)) {}

ClientDriver::~ClientDriver() {
    // A std::thread that is still joinable when destroyed terminates the process, and run uses
    // this driver's members, so the thread is joined first.
    join();
}

void ClientDriver::start() {
    m_thread = std::thread(&ClientDriver::run, this);
}

void ClientDriver::join() {
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

std::vector<std::string> ClientDriver::failures() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_failures;
}

void ClientDriver::fail(const std::string& what) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_failures.push_back(m_settings.client_name + ": " + what);
}

void ClientDriver::run() {
    m_client = std::make_unique<apps::Trellan>(m_settings.address, "dna_test", "", false);
    vorn::data_wrappers::v2::Metadata params;
    params.insert("client_name", m_settings.client_name);
    params.insert("query_timeout", m_settings.query_timeout_ms);
    params.insert("reconnect_timeout", m_settings.reconnect_timeout_s);
    params.insert("max_message_size", m_settings.block_size);
    params.insert("max_reads_queued", m_settings.max_reads_queued);
    m_client->set_params(params);
    // Counts each change into connected, whether it comes from the driver's own connects or from
    // the client reconnecting by itself.
    m_client->set_state_change_handler([this](ConnectionStatus, ConnectionStatus next, const std::string&) {
        if (next == ConnectionStatus::connected) {
            ++m_connections;
        }
    });

    if (connect_with_retries()) {
        std::mt19937 rng(m_settings.seed);
        // Each list holds 1 to max_list_length reads. With the default of 6, a draw of 1 goes
        // through pass_read and a draw of 2 to 6 goes through pass_reads.
        std::uniform_int_distribution<size_t> list_length(1, m_settings.max_list_length);
        uint64_t next_tag = 1;
        // Whole lists are accepted at once, so the total can pass reads_to_pass: 498 accepted plus
        // a list of 5 ends at 503.
        while (m_ledger.num_accepted() < m_settings.reads_to_pass) {
            std::vector<apps::Read> reads;
            std::vector<std::pair<uint64_t, uint64_t>> passed;
            for (size_t i = list_length(rng); i > 0; --i) {
                const uint64_t samples = testkit::random_read_length(rng, m_settings.block_size);
                reads.push_back(testkit::api_read(next_tag, samples));
                // Tags start at 1 and keep rising across every list and connection, so no two
                // passed reads share a tag.
                passed.emplace_back(next_tag++, samples);
            }
            if (!pass_until_taken(reads, passed)) {
                break;
            }
        }
        m_finish_result = m_client->finish(m_settings.finish_limit_s);
    }
    // Collecting on both sides of disconnect picks up the reads completed before it and the reads
    // the ended connection hands back.
    collect();
    m_client->disconnect();
    collect();
    m_client.reset();
}

bool ClientDriver::pass_until_taken(std::vector<apps::Read>& reads,
                                    const std::vector<std::pair<uint64_t, uint64_t>>& tags_and_samples) {
    for (;;) {
        // One result covers the whole list, so a list is either retried or entered in the ledger
        // as a unit.
        const PassReadResult result = reads.size() == 1 ? m_client->pass_read(reads.front(), m_settings.pass_timeout_ms)
                                                        : m_client->pass_reads(reads, m_settings.pass_timeout_ms);
        if (result == PassReadResult::success) {
            // Before collecting: a short read is complete the moment it is taken.
            for (const auto& [read_tag, samples] : tags_and_samples) {
                m_ledger.accepted(read_tag, samples);
            }
        }
        // Collecting after every attempt, queue_full included, drains completed reads before the
        // same list is passed again.
        collect();
        switch (result) {
            case PassReadResult::success:
                return true;
            case PassReadResult::queue_full:
                ++m_queue_full_answers;
                break;
            case PassReadResult::not_accepting_reads:
                if (!recover()) {
                    return false;
                }
                break;
            case PassReadResult::bad_read:
                // Only the first read's tag is reported, whichever read of the list was the one
                // refused.
                fail("a read was refused as bad: " + std::to_string(reads.front().get_read_tag()));
                return false;
        }
    }
}

// The connection ended in an error: the reads it held came back uncalled and
// wait in the old connection, so they are collected before a new one starts.
bool ClientDriver::recover() {
    ++m_recoveries;
    m_client->disconnect();
    collect();
    return connect_with_retries();
}

bool ClientDriver::connect_with_retries() {
    std::string reason;
    for (int attempt = 0; attempt < CONNECT_ATTEMPTS; ++attempt) {
        const Result result = m_client->connect();
        if (result == Result::success) {
            return true;
        }
        reason = apps::to_string(result) + " " + m_client->get_error_message();
        // Each failed attempt is disconnected and collected before the next one, just as recover
        // does.
        m_client->disconnect();
        collect();
    }
    fail("no connection after " + std::to_string(CONNECT_ATTEMPTS) + " attempts: " + reason);
    return false;
}

void ClientDriver::collect() {
    std::vector<std::vector<apps::Read>> groups;
    m_client->get_completed_reads(groups);
    for (const auto& group : groups) {
        for (const auto& read : group) {
            m_ledger.returned(read);
            render(read);
        }
    }
}

}  // namespace reliability
