// Resubmission on a new connection: the messages of queued units carry the
// previous client identifier and the reads in flight were lost with the
// previous connection, so all of them are sent again as raw-block units,
// unless a read has been in flight at too many new connections.

#include <string>

#include "common/logger.h"
#include "trellan/read_buffer.h"

namespace trellan {

namespace {

const std::string REQUEUED_READ_CONTEXT = "Requeued read following successful (re)connection.";
const std::string SKIPPED_READ_CONTEXT = "Read skipped due to repeated server failures.";
const std::string UNSENDABLE_READ_CONTEXT = "Read could not be resent, returned without called results.";
const std::string ABANDONED_READ_CONTEXT = "Read not resent as the connection failed, returned without called results.";

}  // namespace

void ReadBuffer::set_connection_id(std::string connection_id) {
    common::diagnostics::tracing::Trace trace(get_trace_context(), "set_connection_id", true);
    trace.message(connection_id);
    std::lock_guard<std::mutex> lock(m_mutex);
    m_connection_id = std::move(connection_id);

    std::deque<ReadRecord> queued = fetch_and_empty_input_queue();
    bool within_limit = true;
    std::deque<ReadRecord> in_flight = fetch_and_empty_submitted_reads(within_limit);

    // From here these two lists alone hold the reads. A failure that is not a
    // read's own (see requeue_reads) ends the connection; the reads not queued
    // again yet go out uncalled first, so that none is lost with the lists.
    try {
        const uint64_t requeued = queued.size() + (within_limit ? in_flight.size() : 0);
        trace.message("requeuing reads, total: " + std::to_string(requeued));
        if (within_limit) {
            trace.message("resending " + std::to_string(in_flight.size()) + " reads previously sent");
            requeue_reads(in_flight);
        } else {
            trace.message("Skipping requeuing reads due to repeated server failures, total: " +
                          std::to_string(in_flight.size()));
            for (auto& read : in_flight) {
                hand_out_with_sub_reads(std::move(read), SKIPPED_READ_CONTEXT);
                write_hftrace("set_connection_id", [this] { return OUTPUT + std::to_string(m_reads_out.size()); });
            }
        }
        requeue_reads(queued);
    } catch (...) {
        for (auto* reads : {&in_flight, &queued}) {
            for (auto& read : *reads) {
                if (read) {
                    hand_out_with_sub_reads(std::move(read), ABANDONED_READ_CONTEXT);
                }
            }
        }
        throw;
    }
}

std::deque<ReadRecord> ReadBuffer::fetch_and_empty_input_queue() {
    std::deque<ReadRecord> reads;
    for (auto& unit : m_queued_reads) {
        for (auto& read : unit) {
            reads.push_back(std::move(read));
        }
    }
    m_queued_reads.clear();
    m_message_queue_in.clear();
    m_queued_read_tags.clear();
    m_num_queued_reads = 0;
    return reads;
}

std::deque<ReadRecord> ReadBuffer::fetch_and_empty_submitted_reads(bool& within_limit) {
    auto trace = create_trace("fetch_and_empty_submitted_reads");
    trace.message("num submitted reads: " + std::to_string(m_submitted_reads.size()));
    std::deque<ReadRecord> reads;
    for (auto& [read_tag, read] : m_submitted_reads) {
        if (++m_read_resubmission_counts[read_tag] > m_max_read_failures) {
            write_hftrace("fetch_and_empty_submitted_reads", [tag = read_tag] {
                return "Max resubmission count exceeded for read tag " + std::to_string(tag);
            });
            within_limit = false;
        }
        reads.push_back(std::move(read));
    }
    m_submitted_reads.clear();
    if (!within_limit) {
        m_read_resubmission_counts.clear();
    }
    return reads;
}

void ReadBuffer::requeue_reads(std::deque<ReadRecord>& reads) {
    for (auto& read : reads) {
        std::vector<ipc_tools::Message> messages;
        // Only the block builder's refusal of the read itself is caught
        // (refusal_of): a reply that failed part-way can have rewritten a
        // read's metadata in flight so that it cannot be packed again. That
        // read alone goes back uncalled, still the caller's, and the
        // connection goes on. A failure of the platform (std::bad_alloc for
        // the messages, std::system_error from the buffer pool's lock) is no
        // read's fault: it leaves here, and the worker ends the connection
        // with `failed`, as it does for such a failure anywhere else.
        if (const Refusal refusal = refusal_of([&] {
                messages = create_read_messages(*read, m_block_size, m_connection_id, m_message_buffers.get());
            })) {
            COMMON_LOG(common::logging::warning)
                    << "Read tag " << read->read_tag
                    << " could not be resent and is returned without called results: " << *refusal;
            hand_out_with_sub_reads(std::move(read), UNSENDABLE_READ_CONTEXT);
            continue;
        }
        validate_and_trace_metadata(*read, REQUEUED_READ_CONTEXT);
        queue_read_impl(std::move(read), std::move(messages));
    }
    reads.clear();
}

}  // namespace trellan
