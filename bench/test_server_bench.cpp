// What the test basecall server spends on one send unit of each workload on
// its single serving thread: calling the reads and building the called
// replies. This bounds the end-to-end figures of a client against it, beside
// the transport limit of zmq_loop_bench.cpp.

#include <vector>

#include <benchmark/benchmark.h>

#include "bench/called_read_fixture.h"
#include "bench/workload_benchmarks.h"
#include "testing/called_replies.h"
#include "testing/reads.h"

namespace {

void BM_TestServerCallsUnit(benchmark::State& state, const bench::Workload& workload) {
    std::vector<interfaces::ReadHolder> reads;
    for (size_t tag = 1; tag <= workload.reads_per_unit; ++tag) {
        reads.push_back(testkit::synthetic_read(tag, workload.read_samples));
    }
    for (auto _ : state) {
        std::vector<test_server::CalledRead> called;
        for (const auto& read : reads) {
            called.push_back(bench::call_like_test_server(read, bench::BLOCK_SIZE, {}));
        }
        if (workload.reads_per_unit > 1) {
            benchmark::DoNotOptimize(test_server::completed_batch_reply(called, false));
        } else {
            for (size_t block = 0; block < called.front().blocks.size(); ++block) {
                benchmark::DoNotOptimize(test_server::called_block_reply(called.front(), block, false));
            }
        }
    }
    const auto units = static_cast<double>(state.iterations());
    state.SetItemsProcessed(static_cast<int64_t>(units * static_cast<double>(workload.reads_per_unit)));
    state.counters["samples/s"] = benchmark::Counter(
            units * static_cast<double>(workload.reads_per_unit * workload.read_samples), benchmark::Counter::kIsRate);
}

}  // namespace

int main(int argc, char** argv) {
    return bench::run_per_workload("BM_TestServerCallsUnit", BM_TestServerCallsUnit, argc, argv);
}
