#pragma once

// The main function of a Google Benchmark executable that runs one
// benchmark function per workload of workloads.h.

#include <string>

#include <benchmark/benchmark.h>

#include "bench/workloads.h"

namespace bench {

/// Registers @p function once per workload, as "<family>/<workload name>",
/// then runs the benchmarks the command line selects.
template <typename Function>
int run_per_workload(const std::string& family, Function function, int argc, char** argv, bool use_real_time = false) {
    for (const Workload* workload : ALL_WORKLOADS) {
        auto* benchmark = benchmark::RegisterBenchmark((family + "/" + workload->name).c_str(), function, *workload);
        if (use_real_time) {
            benchmark->UseRealTime();
        }
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

}  // namespace bench
