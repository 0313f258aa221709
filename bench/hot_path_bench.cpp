// The client's own CPU cost per read on its hot paths, for a 4,000-sample
// read: building the messages that carry it to the server and unpacking the
// called read with every data set. Each benchmark also reports the
// allocations it makes per read.

#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/allocation_counter.h"
#include "bench/called_read_fixture.h"
#include "bench/workloads.h"
#include "common/trace.h"
#include "ipc_tools/protocol_version.h"
#include "ipc_tools/read_block_builder.h"
#include "testing/reads.h"
#include "trellan/called_read_unpacking.h"
#include "trellan/read_buffer.h"
#include "trellan/send_units.h"

namespace {

constexpr size_t READ_SAMPLES = 4000;
const std::string CONNECTION_ID = "client-1";

/// Counts what the benchmark loop allocates, from construction to report().
class AllocationMeter {
public:
    AllocationMeter() : m_start(bench::allocations_so_far()) {}

    void report(benchmark::State& state, size_t reads_per_iteration) const {
        const bench::AllocationTally end = bench::allocations_so_far();
        const double reads = static_cast<double>(state.iterations() * reads_per_iteration);
        state.counters["allocs/read"] = static_cast<double>(end.count - m_start.count) / reads;
        state.counters["alloc_bytes/read"] = static_cast<double>(end.bytes - m_start.bytes) / reads;
        state.SetItemsProcessed(static_cast<int64_t>(reads));
    }

private:
    bench::AllocationTally m_start;
};

// The block builder alone: one read block in a buffer of its own.
void BM_AppendReadBlockData(benchmark::State& state) {
    const interfaces::ReadHolder read = testkit::synthetic_read(1, READ_SAMPLES);
    const AllocationMeter meter;
    for (auto _ : state) {
        flatbuffers::FlatBufferBuilder builder;
        const auto block = ipc_tools::append_read_block_data(builder, read, READ_SAMPLES, 0, 1, 0);
        zorvan_ipc::FinishMessageDataBuffer(
                builder, zorvan_ipc::CreateMessageData(builder, &ipc_tools::current_version(), 0,
                                                       zorvan_ipc::Content::ReadBlockData, block.Union()));
        benchmark::DoNotOptimize(builder.GetBufferPointer());
    }
    meter.report(state, 1);
}
BENCHMARK(BM_AppendReadBlockData);

// What the client does for a read passed alone: its raw-block messages.
void BM_BuildRawBlockMessages(benchmark::State& state) {
    const interfaces::ReadHolder read = testkit::synthetic_read(1, READ_SAMPLES);
    const AllocationMeter meter;
    for (auto _ : state) {
        std::vector<ipc_tools::Message> messages =
                trellan::create_read_messages(read, bench::BLOCK_SIZE, CONNECTION_ID);
        benchmark::DoNotOptimize(messages.data());
    }
    meter.report(state, 1);
}
BENCHMARK(BM_BuildRawBlockMessages);

// What the client does for reads passed in a list: one batch message of as
// many reads as fill a block; the figures are per read.
void BM_BuildBatchMessage(benchmark::State& state) {
    const size_t reads_per_batch = bench::SHORT_READS.reads_per_unit;
    std::vector<trellan::ReadRecord> reads;
    for (size_t tag = 1; tag <= reads_per_batch; ++tag) {
        reads.push_back(std::make_unique<interfaces::ReadHolder>(testkit::synthetic_read(tag, READ_SAMPLES)));
    }
    const AllocationMeter meter;
    for (auto _ : state) {
        ipc_tools::Message message = trellan::create_reads_message(reads, CONNECTION_ID);
        benchmark::DoNotOptimize(message);
    }
    meter.report(state, reads_per_batch);
}
BENCHMARK(BM_BuildBatchMessage);

// Unpacking a called read with sequence, qualities, moves, base-modification
// probabilities, barcoding and an alignment into its record in flight. Every
// pass replaces what the previous one wrote, as a resent read's would.
void BM_UnpackCalledRead(benchmark::State& state) {
    interfaces::ReadHolder read = testkit::synthetic_read(1, READ_SAMPLES);
    const ipc_tools::Message reply = bench::called_read_reply(read);
    const zorvan_ipc::ReadBlockData* block = reply.get_message_data()->content_as_ReadBlockData();

    trellan::ReadBuffer read_buffer;
    read_buffer.set_max_input_queue_size(1);
    read_buffer.set_connection_id(CONNECTION_ID);
    if (read_buffer.queue_read(read, 0) != trellan::QueueReadResult::taken) {
        state.SkipWithError("the read buffer did not take the read");
        return;
    }
    read_buffer.next_read_messages();
    read_buffer.reads_submitted();
    const auto trace = common::diagnostics::tracing::details::create_trace_context("trellan::ReadProcessingProtocol");
    const trellan::UnpackingContext context{read_buffer, *trace};

    trellan::ErrorState error_state;
    const AllocationMeter meter;
    for (auto _ : state) {
        // A read in one block: nothing to fetch between the checks and the writing.
        trellan::CalledRead called(context, block);
        if (!called.accept(error_state) || !called.check_complete(error_state) || called.write() == nullptr) {
            state.SkipWithError(trellan::to_string(error_state).c_str());
            break;
        }
    }
    meter.report(state, 1);
}
BENCHMARK(BM_UnpackCalledRead);

}  // namespace

BENCHMARK_MAIN();
