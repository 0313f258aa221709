#pragma once

// The two workloads of the throughput benchmarks, and the frames one send
// unit of each puts on the wire: what the raw ZeroMQ loop carries to give the
// physical limit the client is measured against.

#include <cstddef>
#include <string>
#include <vector>

namespace bench {

/// The client's default block size, in samples.
constexpr size_t BLOCK_SIZE = 256000;

/// What one send unit of the client carries.
struct Workload {
    std::string name;
    size_t read_samples;
    /// Reads per send unit: 1 for a long read sent as raw blocks, or the
    /// reads that fill one batch of one block size of samples.
    size_t reads_per_unit;
};

/// Reads of four full blocks, passed one at a time.
inline const Workload LONG_READS{"long_reads", 4 * BLOCK_SIZE, 1};
/// 4,000-sample reads passed in lists that fill one batch each.
inline const Workload SHORT_READS{"short_reads", 4000, BLOCK_SIZE / 4000};

/// Every workload, in the order the benchmarks report them.
inline const Workload* const ALL_WORKLOADS[] = {&LONG_READS, &SHORT_READS};

/// The workload named @p name, or null.
inline const Workload* find_workload(const std::string& name) {
    for (const Workload* workload : ALL_WORKLOADS) {
        if (workload->name == name) {
            return workload;
        }
    }
    return nullptr;
}

/// One request and its reply, in bytes.
struct Exchange {
    size_t request = 0;
    size_t reply = 0;
};

/**
 * The exchanges of one send unit, in order: each raw block (or the batch)
 * with the server's acceptance, then the request for a called result with
 * the called result, and the requests for each further called block of a
 * long read. Measured from the messages the client builds for synthetic reads
 * of @p workload and the replies the test basecall server gives a client
 * registered without moves, barcoding or alignment. A raw ZeroMQ loop of
 * these frames does what the client does on the wire, without building or
 * unpacking anything.
 */
std::vector<Exchange> unit_exchanges(const Workload& workload);

}  // namespace bench
