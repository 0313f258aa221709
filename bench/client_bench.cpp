// End to end through one apps::Trellan client against a running basecall
// server (scripts/bench starts trellan_replay_server and trellan_test_server
// on private ipc:// endpoints). Prints one JSON object per line on standard
// output.
//
//   trellan_client_bench throughput ADDRESS [SECONDS]
//       For each workload of workloads.h: streams reads for SECONDS (default
//       5) seconds, then waits until every read is back; reads/s and samples/s.
//   trellan_client_bench memory ADDRESS [READS]
//       Streams READS (default 1,000,000) 4,000-sample reads in batches and
//       reports the resident size: at the start, sampled while streaming, and
//       its peak, against the bound the input queue sets.
//
// The application is one thread that passes reads and collects the called
// ones between passes, as in the Python benchmark, so that the two figures
// compare the paths and not the threading.

#include <chrono>
#include <cstdint>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "apps/read.h"
#include "apps/result_codes.h"
#include "apps/trellan.h"
#include "bench/synthetic_samples.h"
#include "bench/workloads.h"

namespace {

using Clock = std::chrono::steady_clock;

// The client's default input-queue limit, in send units.
constexpr uint64_t MAX_READS_QUEUED = 20;
// Long enough that a pass waits for room rather than building its messages
// again (a refused pass gives the reads back, and their messages are dropped).
constexpr uint32_t PASS_WAIT_MS = 1000;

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
        std::vector<apps::Read> reads;
        for (size_t i = 0; i < workload.reads_per_unit; ++i) {
            reads.push_back(make_read(samples));
        }
        for (;;) {
            const apps::PassReadResult result = workload.reads_per_unit == 1
                                                        ? m_client.pass_read(reads.front(), PASS_WAIT_MS)
                                                        : m_client.pass_reads(reads, PASS_WAIT_MS);
            collect();
            if (result == apps::PassReadResult::success) {
                m_passed += workload.reads_per_unit;
                return;
            }
            if (result != apps::PassReadResult::queue_full) {
                throw std::runtime_error("pass: " + apps::to_string(result) + " " + m_client.get_error_message());
            }
        }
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
    /// A read as an application makes one: its own copy of the samples and
    /// the metadata the client requires.
    apps::Read make_read(const std::vector<int16_t>& samples) {
        apps::Read read;
        read.set_read_tag(++m_next_read_tag);
        auto& metadata = read.get_metadata();
        metadata.insert("read_id", "bench-read-" + std::to_string(m_next_read_tag));
        metadata.insert("daq_offset", 12.0f);
        metadata.insert("daq_scaling", 0.18f);
        metadata.insert("sampling_rate", 4000.0f);
        metadata.insert("start_time", m_next_read_tag * 1000);
        vorn::data_wrappers::v2::DataSetData raw_data;
        raw_data.own(std::vector<int16_t>(samples));
        read.get_datasets().emplace(dataset::raw_data, std::move(raw_data));
        return read;
    }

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

void run_throughput(const std::string& address, double seconds) {
    for (const bench::Workload* workload : {&bench::LONG_READS, &bench::SHORT_READS}) {
        const std::vector<int16_t> samples = bench::synthetic_samples(workload->read_samples, 1);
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

void run_memory(const std::string& address, uint64_t read_count) {
    const bench::Workload& workload = bench::SHORT_READS;
    const std::vector<int16_t> samples = bench::synthetic_samples(workload.read_samples, 1);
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
    // Each queued unit holds its reads' samples and the message built from them.
    const double queue_bound_mb =
            static_cast<double>(MAX_READS_QUEUED * bench::BLOCK_SIZE * sizeof(int16_t) * 2) / (1024.0 * 1024.0);
    std::cout << "{\"name\": \"cpp_client/memory\", \"reads\": " << client.returned() << ", \"seconds\": " << elapsed
              << ", \"start_rss_mb\": " << megabytes(start_kb) << ", \"rss_mb_every_tenth\": [";
    for (size_t i = 0; i < sampled_mb.size(); ++i) {
        std::cout << (i == 0 ? "" : ", ") << sampled_mb[i];
    }
    std::cout << "], \"peak_rss_mb\": " << megabytes(status_kilobytes("VmHWM"))
              << ", \"queue_bound_mb\": " << queue_bound_mb << "}" << std::endl;
}

int usage() {
    std::cerr << "usage: trellan_client_bench throughput ADDRESS [SECONDS]\n"
                 "       trellan_client_bench memory ADDRESS [READS]\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3 || argc > 4) {
        return usage();
    }
    const std::string mode = argv[1];
    const std::string address = argv[2];
    try {
        if (mode == "throughput") {
            run_throughput(address, argc == 4 ? std::stod(argv[3]) : 5.0);
        } else if (mode == "memory") {
            run_memory(address, argc == 4 ? std::stoull(argv[3]) : 1000000);
        } else {
            return usage();
        }
    } catch (const std::exception& error) {
        std::cerr << "trellan_client_bench: " << error.what() << "\n";
        return 1;
    }
    return 0;
}
