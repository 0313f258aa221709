#pragma once

// The engine's read exchange over a scripted adapter, as the fuzz targets of
// called reads drive it: reads 7 and 8 are in flight, the input is the reply
// to GET_FIRST_CALLED_BLOCK (a called block or a completed batch) followed by
// the replies to each GET_NEXT_CALLED_BLOCK, and the exchange runs as on the
// engine's worker thread until the replies run out or every read is back.
// No socket and no thread: the adapter answers from the input.

#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <utility>

#include "frame_sequence.h"
#include "fuzz_check.h"
#include "testing/reads.h"
#include "testing/scripted_adapter.h"
#include "trellan/read_buffer.h"
#include "trellan/read_processing_protocol.h"

namespace fuzz {

inline constexpr uint64_t READS_IN_FLIGHT[] = {7, 8};

/// Runs the exchange over the reply frames of the input at @p data with reads
/// 7 and 8 in flight, then hands back every read still in flight uncalled;
/// the reads are then in @p buffer's output queue.
inline void run_exchange(trellan::ReadBuffer& buffer, const uint8_t* data, size_t size) {
    testkit::ScriptedAdapter adapter;
    for (const auto frame : split_frames(data, size)) {
        adapter.add_reply(std::vector<uint8_t>(frame.begin(), frame.end()));
    }

    buffer.set_max_input_queue_size(std::size(READS_IN_FLIGHT));
    for (const uint64_t tag : READS_IN_FLIGHT) {
        interfaces::ReadHolder read = testkit::engine_read(tag, testkit::ramp(1000));
        require(buffer.queue_read(read, 0) == trellan::QueueReadResult::taken, "the read is queued");
        buffer.reads_submitted();
    }

    // The exchange ends by itself on a failure (at the latest when the frames
    // run out, as an unanswered request); once every read is out of flight it
    // would wait for more, so the next heartbeat check ends it.
    adapter.end_exchange_when([&buffer] { return buffer.all_reads_processed(); });
    trellan::ReadProcessingProtocol exchange;
    exchange.set_connection_id("fuzz-client");
    exchange.process_reads(&buffer, &adapter);
    buffer.return_unfinished_reads();
}

/// Every read out of @p buffer after run_exchange(), checked to leave exactly
/// once: each read in flight once, each sub-read at most once, nothing else.
inline interfaces::ReadList take_each_read_once(trellan::ReadBuffer& buffer) {
    interfaces::ReadList out;
    buffer.get_reads_out(out);
    std::map<uint64_t, int> reads;
    std::set<std::pair<uint64_t, uint64_t>> sub_reads;
    for (const auto& read : out) {
        if (read->sub_tag == 0) {
            ++reads[read->read_tag];
        } else {
            require(sub_reads.emplace(read->read_tag, read->sub_tag).second, "a sub-read leaves at most once");
        }
    }
    for (const uint64_t tag : READS_IN_FLIGHT) {
        require(reads[tag] == 1, "each read leaves exactly once");
    }
    require(reads.size() == std::size(READS_IN_FLIGHT), "no read leaves that was not in flight");
    return out;
}

}  // namespace fuzz
