// The base-modification motif matcher against motifs a server may send: its
// cost must grow with sequence length times motif length and no faster,
// whatever the motif. Each benchmark reports its cost per base of sequence and
// checks it against a bound linear in the motif length; the program exits
// with 1 when a benchmark exceeds it.

#include <chrono>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "vorn/bam/motif_matcher.h"

namespace {

constexpr size_t SEQUENCE_BASES = 1'000'000;
// The bound on the cost of one base: a fixed part (reading the base,
// recording a hit) and a part per motif letter, so 2.5 s for a 10,000-letter
// motif over a million bases. The matcher compares 64 motif letters per
// machine word, so it needs a small fraction of this.
constexpr double BOUND_NS_PER_BASE = 20;
constexpr double BOUND_NS_PER_BASE_LETTER = 0.25;

bool g_bound_exceeded = false;

std::string random_bases(size_t length) {
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> pick(0, 3);
    std::string bases(length, 'A');
    for (char& base : bases) {
        base = "ACGT"[pick(rng)];
    }
    return bases;
}

// A motif of N that ends in G: every position extends every partial match, so
// no shortcut can skip work, and about a quarter of the positions are hits.
void BM_MotifOfNEndingInG(benchmark::State& state) {
    const auto motif_length = static_cast<size_t>(state.range(0));
    const std::string motif = std::string(motif_length - 1, 'N') + "G";
    const std::string sequence = random_bases(SEQUENCE_BASES);
    const vorn::bam::MotifMatcher matcher(motif, 0);
    size_t hits = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        const std::vector<uint64_t> found = matcher.get_motif_hits(sequence);
        hits = found.size();
        benchmark::DoNotOptimize(found.data());
    }
    const std::chrono::duration<double, std::nano> elapsed = std::chrono::steady_clock::now() - start;

    const double bases = static_cast<double>(sequence.size()) * static_cast<double>(state.iterations());
    const double ns_per_base = elapsed.count() / bases;
    const double bound = BOUND_NS_PER_BASE + BOUND_NS_PER_BASE_LETTER * static_cast<double>(motif_length);
    state.counters["hits"] = static_cast<double>(hits);
    state.counters["ns/base"] = ns_per_base;
    state.counters["bound ns/base"] = bound;
    // Every run keeps its figures: a run skipped with an error would be left
    // out of the aggregates, and a first run skipped can crash their making.
    // The report compares the two counters of each run.
    g_bound_exceeded = g_bound_exceeded || ns_per_base > bound;
}
BENCHMARK(BM_MotifOfNEndingInG)->Arg(2)->Arg(100)->Arg(1'000)->Arg(10'000)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 2;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return g_bound_exceeded ? 1 : 0;
}
