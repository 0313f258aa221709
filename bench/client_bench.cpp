// End to end through one apps::Trellan client against a running basecall
// server (scripts/bench starts trellan_replay_server and trellan_test_server
// on private ipc:// endpoints). Prints one JSON object per line on standard
// output. WORKLOAD is a name from workloads.h.
//
//   trellan_client_bench throughput ADDRESS [SECONDS [WORKLOAD]]
//       For WORKLOAD, or each workload: streams reads for SECONDS (default 5)
//       seconds, then waits until every read is back; reads/s and samples/s.
//   trellan_client_bench memory ADDRESS [READS [WORKLOAD]]
//       Streams READS (default 1,000,000) reads of WORKLOAD (default
//       short_reads) and reports the resident size: at the start, sampled
//       while streaming, and its peak, against the bound the input queue sets.
//   trellan_client_bench queued ADDRESS [WORKLOAD]
//       Against a server that answers every unit with NOT_READY, so that
//       nothing leaves the input queue: fills the queue with units of
//       WORKLOAD (default short_reads) and reports the resident size each
//       queued unit adds.
//
// The application is one thread that passes reads and collects the called
// ones between passes, as in the Python benchmark, so that the two figures
// compare the paths and not the threading.

#include <chrono>
#include <cstdint>
#include <fstream>
#include <iostream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "apps/read.h"
#include "apps/result_codes.h"
#include "apps/trellan.h"
#include "bench/workloads.h"
#include "testing/api_forms.h"

namespace {

using Clock = std::chrono::steady_clock;

// The client's default input-queue limit, in send units.
constexpr uint64_t MAX_READS_QUEUED = 20;
// Long enough that a pass waits for room rather than building its messages
// again (a refused pass gives the reads back, and their messages are dropped).
constexpr uint32_t PASS_WAIT_MS = 1000;

/// The samples of one send unit of @p workload.
uint64_t unit_samples(const bench::Workload& workload) {
    return workload.reads_per_unit * workload.read_samples;
}

/// What the input queue holds at most: each queued unit holds its reads'
/// samples and the messages built from them.
double queue_bound_mb(const bench::Workload& workload) {
    return static_cast<double>(MAX_READS_QUEUED * unit_samples(workload) * sizeof(int16_t) * 2) / (1024.0 * 1024.0);
}

/// Kilobytes of the named entry of /proc/self/status ("VmRSS", "VmHWM").
uint64_t status_kilobytes(const std::string& entry) {
    std::ifstream status("/proc/self/status");
    std::string name;
    uint64_t kilobytes = 0;
    while (status >> name) {
        if (name == entry + ":") {
            status >> kilobytes;
            return kilobytes;
        }
        status.ignore(1 << 10, '\n');
    }
    return 0;
}

double megabytes(uint64_t kilobytes) {
    return static_cast<double>(kilobytes) / 1024.0;
}

/// One client and the application's one thread, which makes reads, passes
/// them and takes the called reads that have come back after each pass. (A
/// second thread that only collects was slower: the reads it frees are
/// allocated on the passing thread, which defeats the allocator's per-thread
/// caches.)
class BenchClient {
public:
    explicit BenchClient(const std::string& address) : m_client(address, "bench_config", "", true) {
        vorn::data_wrappers::v2::Metadata params;
        params.insert("client_name", "trellan_client_bench");
        params.insert("max_reads_queued", MAX_READS_QUEUED);
        m_client.set_params(params);
        const apps::Result result = m_client.connect();
        if (result != apps::Result::success) {
            throw std::runtime_error("connect: " + apps::to_string(result) + " " + m_client.get_error_message());
        }
    }

    ~BenchClient() { m_client.disconnect(); }

    BenchClient(const BenchClient&) = delete;
    BenchClient& operator=(const BenchClient&) = delete;

    /// Passes one send unit of @p workload made of copies of @p samples,
    /// collecting the called reads that have come back after each attempt.
    void pass_unit(const bench::Workload& workload, const std::vector<int16_t>& samples) {
        std::vector<apps::Read> reads = make_unit(workload, samples);
        while (!try_pass(workload, reads, PASS_WAIT_MS)) {
        }
    }

    /// Passes one send unit, waiting at most @p wait_ms for room.
    /// @returns false when the input queue stayed full.
    bool try_pass_unit(const bench::Workload& workload, const std::vector<int16_t>& samples, uint32_t wait_ms) {
        std::vector<apps::Read> reads = make_unit(workload, samples);
        return try_pass(workload, reads, wait_ms);
    }

    void wait_for_every_read() {
        while (m_returned < m_passed) {
            if (m_client.get_status() != apps::ConnectionStatus::connected) {
                throw std::runtime_error("the client left the connected state: " + m_client.get_error_message());
            }
            collect();
        }
    }

    uint64_t returned() const { return m_returned; }

private:
    std::vector<apps::Read> make_unit(const bench::Workload& workload, const std::vector<int16_t>& samples) {
        std::vector<apps::Read> reads;
        for (size_t i = 0; i < workload.reads_per_unit; ++i) {
            reads.push_back(make_read(samples));
        }
        return reads;
    }

    /// One pass of @p reads, then the called reads that have come back.
    bool try_pass(const bench::Workload& workload, std::vector<apps::Read>& reads, uint32_t wait_ms) {
        const apps::PassReadResult result = workload.reads_per_unit == 1 ? m_client.pass_read(reads.front(), wait_ms)
                                                                         : m_client.pass_reads(reads, wait_ms);
        collect();
        if (result == apps::PassReadResult::success) {
            m_passed += workload.reads_per_unit;
            return true;
        }
        if (result != apps::PassReadResult::queue_full) {
            throw std::runtime_error("pass: " + apps::to_string(result) + " " + m_client.get_error_message());
        }
        return false;
    }

    /// A read as an application makes one: its own copy of the samples and
    /// the metadata the client requires.
    apps::Read make_read(const std::vector<int16_t>& samples) { return testkit::api_read(++m_next_read_tag, samples); }

    /// Takes the called reads waiting and drops them.
    void collect() {
        std::vector<std::vector<apps::Read>> groups;
        m_client.get_completed_reads(groups);
        m_returned += groups.size();
    }

    apps::Trellan m_client;
    uint64_t m_next_read_tag = 0;
    uint64_t m_passed = 0;
    uint64_t m_returned = 0;
};

void run_throughput(const std::string& address, double seconds, const std::vector<const bench::Workload*>& workloads) {
    for (const bench::Workload* workload : workloads) {
        const std::vector<int16_t> samples = testkit::synthetic_samples(workload->read_samples, 1);
        BenchClient client(address);
        const auto started = Clock::now();
        const auto stop_passing = started + std::chrono::duration<double>(seconds);
        while (Clock::now() < stop_passing) {
            client.pass_unit(*workload, samples);
        }
        client.wait_for_every_read();
        const double elapsed = std::chrono::duration<double>(Clock::now() - started).count();
        const double reads = static_cast<double>(client.returned());
        std::cout << "{\"name\": \"cpp_client/" << workload->name << "\", \"reads\": " << client.returned()
                  << ", \"seconds\": " << elapsed << ", \"reads_per_second\": " << reads / elapsed
                  << ", \"samples_per_second\": " << reads * static_cast<double>(workload->read_samples) / elapsed
                  << "}" << std::endl;
    }
}

void run_memory(const std::string& address, uint64_t read_count, const bench::Workload& workload) {
    const std::vector<int16_t> samples = testkit::synthetic_samples(workload.read_samples, 1);
    BenchClient client(address);
    const uint64_t start_kb = status_kilobytes("VmRSS");
    const uint64_t units = (read_count + workload.reads_per_unit - 1) / workload.reads_per_unit;
    std::vector<double> sampled_mb;
    const auto started = Clock::now();
    for (uint64_t unit = 1; unit <= units; ++unit) {
        client.pass_unit(workload, samples);
        if (unit % (units / 10 == 0 ? 1 : units / 10) == 0) {
            sampled_mb.push_back(megabytes(status_kilobytes("VmRSS")));
        }
    }
    client.wait_for_every_read();
    const double elapsed = std::chrono::duration<double>(Clock::now() - started).count();
    std::cout << "{\"name\": \"cpp_client/memory/" << workload.name << "\", \"reads\": " << client.returned()
              << ", \"seconds\": " << elapsed << ", \"start_rss_mb\": " << megabytes(start_kb)
              << ", \"rss_mb_every_tenth\": [";
    for (size_t i = 0; i < sampled_mb.size(); ++i) {
        std::cout << (i == 0 ? "" : ", ") << sampled_mb[i];
    }
    std::cout << "], \"peak_rss_mb\": " << megabytes(status_kilobytes("VmHWM"))
              << ", \"queue_bound_mb\": " << queue_bound_mb(workload) << "}" << std::endl;
}

void run_queued(const std::string& address, const bench::Workload& workload) {
    const std::vector<int16_t> samples = testkit::synthetic_samples(workload.read_samples, 1);
    BenchClient client(address);
    // One unit first, so that the figure leaves out what the first pass sets
    // up once (the worker's first request, allocator arenas).
    if (!client.try_pass_unit(workload, samples, PASS_WAIT_MS)) {
        throw std::runtime_error("the input queue refused the first unit");
    }
    const uint64_t start_kb = status_kilobytes("VmRSS");
    uint64_t queued = 0;
    while (client.try_pass_unit(workload, samples, 0)) {
        ++queued;
    }
    const double added_mb = megabytes(status_kilobytes("VmRSS")) - megabytes(start_kb);
    const double unit_mb = static_cast<double>(unit_samples(workload) * sizeof(int16_t)) / (1024.0 * 1024.0);
    std::cout << "{\"name\": \"cpp_client/queued/" << workload.name << "\", \"units\": " << queued
              << ", \"rss_added_mb\": " << added_mb << ", \"mb_per_unit\": " << added_mb / static_cast<double>(queued)
              << ", \"unit_samples_mb\": " << unit_mb << ", \"queue_bound_mb\": " << queue_bound_mb(workload) << "}"
              << std::endl;
}

int usage() {
    std::cerr << "usage: trellan_client_bench throughput ADDRESS [SECONDS [WORKLOAD]]\n"
                 "       trellan_client_bench memory ADDRESS [READS [WORKLOAD]]\n"
                 "       trellan_client_bench queued ADDRESS [WORKLOAD]\n"
                 "WORKLOAD: long_reads or short_reads\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3 || argc > 5) {
        return usage();
    }
    const std::string mode = argv[1];
    const std::string address = argv[2];
    const int workload_argument = mode == "queued" ? 3 : 4;
    const bench::Workload* workload = &bench::SHORT_READS;
    if (argc > workload_argument) {
        workload = bench::find_workload(argv[workload_argument]);
        if (workload == nullptr || argc > workload_argument + 1) {
            return usage();
        }
    }
    try {
        if (mode == "throughput") {
            std::vector<const bench::Workload*> workloads(std::begin(bench::ALL_WORKLOADS),
                                                          std::end(bench::ALL_WORKLOADS));
            if (argc == 5) {
                workloads = {workload};
            }
            run_throughput(address, argc >= 4 ? std::stod(argv[3]) : 5.0, workloads);
        } else if (mode == "memory") {
            run_memory(address, argc >= 4 ? std::stoull(argv[3]) : 1000000, *workload);
        } else if (mode == "queued") {
            run_queued(address, *workload);
        } else {
            return usage();
        }
    } catch (const std::exception& error) {
        std::cerr << "trellan_client_bench: " << error.what() << "\n";
        return 1;
    }
    return 0;
}
