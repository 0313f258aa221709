// Basecalls a few thousand synthetic reads through a basecall server with
// libtrellan, the way an application does: connect, stream reads (short reads
// in batches, long reads cut into blocks by the client), collect the called
// reads while showing progress, print a summary and one read's SAM line,
// finish and disconnect.
//
//   basecall_reads ADDRESS [--config NAME] [--align-ref PATH] [--reads N] [--seed S]
//
// ADDRESS is "host:port" or "ipc://<path>". The server answers with SAM lines
// only when it aligns, that is when --align-ref names an alignment index.

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <iostream>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "apps/read.h"
#include "apps/result_codes.h"
#include "apps/trellan.h"

namespace {

using Clock = std::chrono::steady_clock;

// The client's default "max_message_size": longer reads travel as several blocks.
constexpr size_t BLOCK_SIZE = 256000;
constexpr size_t SHORT_READS_PER_CALL = 100;
constexpr double LONG_READ_SHARE = 0.01;
// How long a pass call may wait for room in the client's input queue.
constexpr uint32_t PASS_WAIT_MS = 100;
constexpr uint32_t RECONNECT_TIMEOUT_S = 10;

struct Options {
    std::string address;
    std::string config = "dna_fast";
    std::string align_ref;
    size_t reads = 3000;
    uint64_t seed = 1;
};

/// Reads with signal-like samples: mostly short reads (median about 11,000
/// samples) and a few long ones of 300,000 to 1,200,000.
class SyntheticReads {
public:
    explicit SyntheticReads(uint64_t seed) : m_seed(seed), m_random(seed) {}

    apps::Read next(uint64_t read_tag) {
        size_t length = 0;
        if (std::uniform_real_distribution<double>(0, 1)(m_random) < LONG_READ_SHARE) {
            length = std::uniform_int_distribution<size_t>(300000, 1199999)(m_random);
        } else {
            const double drawn = std::lognormal_distribution<double>(9.3, 0.8)(m_random);
            length = static_cast<size_t>(std::clamp(drawn, 1000.0, static_cast<double>(BLOCK_SIZE)));
        }
        std::vector<int16_t> samples(length);
        std::uniform_int_distribution<int> level_of(400, 599);
        std::uniform_int_distribution<int> noise_of(-10, 10);
        int level = 0;
        for (size_t i = 0; i < length; ++i) {
            // One level per ten samples, with noise around it.
            if (i % 10 == 0) {
                level = level_of(m_random);
            }
            samples[i] = static_cast<int16_t>(level + noise_of(m_random));
        }

        apps::Read read;
        read.set_read_tag(read_tag);
        auto& metadata = read.get_metadata();
        metadata.insert("read_id", "synthetic-" + std::to_string(m_seed) + "-" + std::to_string(read_tag));
        metadata.insert("daq_offset", 12.0f);
        metadata.insert("daq_scaling", 0.18f);
        metadata.insert("sampling_rate", 4000.0f);
        metadata.insert("start_time", static_cast<uint64_t>(read_tag * 4000));
        vorn::data_wrappers::v2::DataSetData raw_data;
        raw_data.own(std::move(samples));
        read.get_datasets().emplace(dataset::raw_data, std::move(raw_data));
        return read;
    }

private:
    uint64_t m_seed;
    std::mt19937_64 m_random;
};

size_t sample_count(const apps::Read& read) {
    return read.get_datasets().at(dataset::raw_data).count;
}

/// What has gone in and come back, and the progress line.
class Tally {
public:
    explicit Tally(size_t total) : m_total(total), m_interactive(isatty(STDOUT_FILENO) != 0) {}

    void count_passed(size_t reads, size_t samples) {
        passed += reads;
        this->samples += samples;
    }

    void collect(apps::Trellan& client) {
        std::vector<std::vector<apps::Read>> groups;
        client.get_completed_reads(groups);
        for (const auto& group : groups) {
            // One group per read passed; a read the server split comes back as several.
            ++returned;
            bool called = false;
            for (const apps::Read& read : group) {
                called = called || read.get_datasets().count(dataset::sequence) != 0;
                if (read.has_alignment_data()) {
                    keep_shortest_sam_line(read);
                }
            }
            without_results += called ? 0 : 1;
        }
    }

    void show_progress(bool final = false) {
        const auto now = Clock::now();
        const auto interval = m_interactive ? std::chrono::milliseconds(100) : std::chrono::milliseconds(1000);
        if (!final && now - m_last_progress < interval) {
            return;
        }
        m_last_progress = now;
        const std::string line = "passed " + std::to_string(passed) + "/" + std::to_string(m_total) + " reads, " +
                                 std::to_string(returned) + " called back";
        if (m_interactive) {
            std::cout << "\r" << line << (final ? "\n" : "") << std::flush;
        } else {
            std::cout << line << std::endl;
        }
    }

    /// The SAM line of the shortest aligned read, which fits on a screen.
    void keep_shortest_sam_line(const apps::Read& read) {
        const auto lines = read.extract_sam_and_bed_lines(5.0f);
        if (!lines.empty() && (!sam_line || lines.front().sam_line.size() < sam_line->size())) {
            sam_line = lines.front().sam_line;
            sam_read_id = read.get_by_name("read_id");
        }
    }

    size_t passed = 0;
    size_t short_reads = 0;
    size_t long_reads = 0;
    size_t samples = 0;
    size_t returned = 0;
    size_t without_results = 0;
    std::optional<std::string> sam_line;
    std::string sam_read_id;

private:
    size_t m_total;
    bool m_interactive;
    Clock::time_point m_last_progress;
};

/// Calls @p pass until the client takes the reads, collecting called reads
/// while its input queue is full.
template <typename Pass>
bool pass_until_taken(apps::Trellan& client, Tally& tally, Pass pass) {
    for (;;) {
        const apps::PassReadResult result = pass();
        if (result == apps::PassReadResult::success) {
            return true;
        }
        if (result != apps::PassReadResult::queue_full) {
            std::cerr << "The client refused reads: " << result << " " << client.get_error_message() << "\n";
            return false;
        }
        tally.collect(client);
        tally.show_progress();
    }
}

/// Passes one read, which the client cuts into blocks when it is long.
bool pass_read(apps::Trellan& client, Tally& tally, apps::Read& read) {
    const size_t samples = sample_count(read);
    if (!pass_until_taken(client, tally, [&] { return client.pass_read(read, PASS_WAIT_MS); })) {
        return false;
    }
    tally.count_passed(1, samples);
    return true;
}

/// Passes a list of reads, which the client takes all together or not at all.
bool pass_reads(apps::Trellan& client, Tally& tally, std::vector<apps::Read>& reads) {
    size_t samples = 0;
    for (const auto& read : reads) {
        samples += sample_count(read);
    }
    const size_t count = reads.size();
    if (!pass_until_taken(client, tally, [&] { return client.pass_reads(reads, PASS_WAIT_MS); })) {
        return false;
    }
    tally.count_passed(count, samples);
    return true;
}

bool stream_reads(apps::Trellan& client, Tally& tally, const Options& options) {
    SyntheticReads generator(options.seed);
    std::vector<apps::Read> batch;
    for (uint64_t read_tag = 1; read_tag <= options.reads; ++read_tag) {
        apps::Read read = generator.next(read_tag);
        if (sample_count(read) > BLOCK_SIZE) {
            ++tally.long_reads;
            if (!pass_read(client, tally, read)) {
                return false;
            }
        } else {
            ++tally.short_reads;
            batch.push_back(std::move(read));
            if (batch.size() == SHORT_READS_PER_CALL && !pass_reads(client, tally, batch)) {
                return false;
            }
        }
        tally.collect(client);
        tally.show_progress();
    }
    return batch.empty() || pass_reads(client, tally, batch);
}

void wait_for_called_reads(apps::Trellan& client, Tally& tally) {
    while (tally.returned < tally.passed) {
        const apps::ConnectionStatus status = client.get_status();
        if (status == apps::ConnectionStatus::error || status == apps::ConnectionStatus::disconnected) {
            return;
        }
        tally.collect(client);
        tally.show_progress();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

void print_summary(const Options& options, const Tally& tally, double seconds) {
    std::cout << "Summary\n"
              << "  server            " << options.address << " (configuration " << options.config << ")\n"
              << "  reads passed      " << tally.passed << " (" << tally.short_reads << " short reads in batches, "
              << tally.long_reads << " long reads in blocks)\n"
              << "  reads returned    " << tally.returned << "\n"
              << "  without results   " << tally.without_results << "\n"
              << "  samples           " << tally.samples << " in " << seconds
              << " s: " << static_cast<double>(tally.samples) / seconds / 1e6 << " M samples/s\n";
    if (tally.sam_line) {
        std::cout << "SAM line of read " << tally.sam_read_id << ":\n  " << *tally.sam_line << "\n";
    } else {
        std::cout << "No SAM line: the server aligns only with an alignment index (--align-ref).\n";
    }
}

std::optional<Options> parse_options(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        const bool has_value = i + 1 < argc;
        if (argument == "--config" && has_value) {
            options.config = argv[++i];
        } else if (argument == "--align-ref" && has_value) {
            options.align_ref = argv[++i];
        } else if (argument == "--reads" && has_value) {
            options.reads = std::stoul(argv[++i]);
        } else if (argument == "--seed" && has_value) {
            options.seed = std::stoull(argv[++i]);
        } else if (options.address.empty() && argument.rfind("--", 0) != 0) {
            options.address = argument;
        } else {
            return std::nullopt;
        }
    }
    if (options.address.empty()) {
        return std::nullopt;
    }
    return options;
}

}  // namespace

int main(int argc, char** argv) {
    std::optional<Options> options;
    try {
        options = parse_options(argc, argv);
    } catch (const std::logic_error&) {
        // A number that std::stoul cannot read.
    }
    if (!options) {
        std::cerr << "usage: basecall_reads ADDRESS [--config NAME] [--align-ref PATH] [--reads N] [--seed S]\n";
        return 2;
    }

    apps::Trellan client(options->address, options->config, "", true);
    vorn::data_wrappers::v2::Metadata params;
    params.insert("client_name", "basecall_reads_example");
    // Give up after ten seconds without an answering server, instead of the default five minutes.
    params.insert("reconnect_timeout", RECONNECT_TIMEOUT_S);
    if (!options->align_ref.empty()) {
        params.insert("align_ref", options->align_ref);
    }
    client.set_params(params);
    const apps::Result connected = client.connect();
    if (connected != apps::Result::success) {
        std::cerr << "Could not connect to " << options->address << ": " << connected << " "
                  << client.get_error_message() << "\n";
        return 1;
    }
    std::cout << "Connected to " << options->address << std::endl;

    Tally tally(options->reads);
    const auto started = Clock::now();
    bool streamed = false;
    apps::Result finished = apps::Result::failed;
    try {
        streamed = stream_reads(client, tally, *options);
        wait_for_called_reads(client, tally);
        finished = client.finish(0);
        tally.collect(client);
    } catch (const std::exception& error) {
        // For example a called read whose SAM line cannot be rendered.
        std::cerr << "basecall_reads: " << error.what() << "\n";
    }
    tally.show_progress(true);
    const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    if (finished != apps::Result::success) {
        std::cerr << "finish: " << finished << " " << client.get_error_message() << "\n";
    }
    print_summary(*options, tally, seconds);
    client.disconnect();
    return streamed && finished == apps::Result::success && tally.returned == tally.passed ? 0 : 1;
}
