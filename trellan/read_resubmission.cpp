// Resubmission on a new connection: the messages of queued units carry the
// previous client identifier and the reads in flight were lost with the
// previous connection, so all of them are sent again as raw-block units,
// unless a read has been in flight at too many new connections.

#include <string>
#include <string_view>

#include "common/logger.h"
#include "trellan/read_buffer.h"

namespace trellan {

namespace {

// Constants: the worker may resend reads while the process exits.
constexpr std::string_view REQUEUED_READ_CONTEXT = "Requeued read following successful (re)connection.";
constexpr std::string_view SKIPPED_READ_CONTEXT = "Read skipped due to repeated server failures.";
constexpr std::string_view UNSENDABLE_READ_CONTEXT = "Read could not be resent, returned without called results.";
constexpr std::string_view ABANDONED_READ_CONTEXT =
        "Read not resent as the connection failed, returned without called results.";

}  // namespace

void ReadBuffer::set_connection_id(std::string connection_id) {
    common::diagnostics::tracing::Trace trace(get_trace_context(), "set_connection_id", true);
    trace.message(connection_id);
    std::lock_guard<std::mutex> lock(m_mutex);
    m_connection_id = std::move(connection_id);
    // Replies of the lost connection can no longer complete them.
    discard_stored_sub_reads();

    const uint64_t queued_reads = m_num_queued_reads;
    SendUnitList queued = fetch_and_empty_input_queue();
    std::map<uint64_t, ReadRecord> in_flight;
    // From here the reads are in these two lists (the reads in flight once
    // counted). A failure that is not a read's own (see requeue_read) ends
    // the connection; the reads not queued again yet go out uncalled first,
    // which allocates nothing, so that none is lost with the lists.
    try {
        bool within_limit = true;
        in_flight = fetch_and_empty_submitted_reads(within_limit);
        const uint64_t in_flight_reads = in_flight.size();
        trace.message([requeued = queued_reads + (within_limit ? in_flight_reads : 0)] {
            return "requeuing reads, total: " + std::to_string(requeued);
        });
        if (within_limit) {
            trace.message([in_flight_reads] {
                return "resending " + std::to_string(in_flight_reads) + " reads previously sent";
            });
            for (auto& entry : in_flight) {
                requeue_read(entry.second);
            }
        } else {
            trace.message([in_flight_reads] {
                return "Skipping requeuing reads due to repeated server failures, total: " +
                       std::to_string(in_flight_reads);
            });
            for (auto& entry : in_flight) {
                hand_out_with_sub_reads(std::move(entry.second), SKIPPED_READ_CONTEXT);
                write_hftrace("set_connection_id", [this] { return OUTPUT + std::to_string(m_reads_out.size()); });
            }
        }
        for (auto& unit : queued) {
            for (auto& read : unit.reads) {
                requeue_read(read);
            }
        }
    } catch (...) {
        // Reads not counted yet are still in flight.
        hand_out_reads_in_flight(ABANDONED_READ_CONTEXT);
        for (auto& entry : in_flight) {
            if (entry.second) {
                hand_out_with_sub_reads(std::move(entry.second), ABANDONED_READ_CONTEXT);
            }
        }
        for (auto& unit : queued) {
            for (auto& read : unit.reads) {
                if (read) {
                    hand_out_with_sub_reads(std::move(read), ABANDONED_READ_CONTEXT);
                }
            }
        }
        throw;
    }
}

ReadBuffer::SendUnitList ReadBuffer::fetch_and_empty_input_queue() noexcept {
    SendUnitList units;
    units.splice(units.end(), m_queued_units);
    m_queued_read_tags.clear();
    m_num_queued_reads = 0;
    return units;
}

std::map<uint64_t, ReadRecord> ReadBuffer::fetch_and_empty_submitted_reads(bool& within_limit) {
    auto trace = create_trace("fetch_and_empty_submitted_reads");
    trace.message([count = m_submitted_reads.size()] { return "num submitted reads: " + std::to_string(count); });
    for (const auto& entry : m_submitted_reads) {
        const uint64_t read_tag = entry.first;
        if (++m_read_resubmission_counts[read_tag] > m_max_read_failures) {
            write_hftrace("fetch_and_empty_submitted_reads", [read_tag] {
                return "Max resubmission count exceeded for read tag " + std::to_string(read_tag);
            });
            within_limit = false;
        }
    }
    if (!within_limit) {
        m_read_resubmission_counts.clear();
    }
    std::map<uint64_t, ReadRecord> reads;
    reads.swap(m_submitted_reads);
    return reads;
}

void ReadBuffer::requeue_read(ReadRecord& read) {
    std::vector<ipc_tools::Message> messages;
    // Only the block builder's refusal of the read itself is caught
    // (refusal_of): a reply that failed part-way can have rewritten a
    // read's metadata in flight so that it cannot be packed again. That
    // read alone goes back uncalled, still the caller's, and the
    // connection goes on. A failure of the platform (std::bad_alloc for
    // the messages or the unit, std::system_error from the buffer pool's
    // lock) is no read's fault: it leaves here, and the worker ends the
    // connection with `failed`, as it does for such a failure anywhere else.
    if (const Refusal refusal = refusal_of([&] {
            messages = create_read_messages(*read, m_block_size, m_connection_id, m_message_buffers.get());
        })) {
        COMMON_LOG(common::logging::warning)
                << "Read tag " << read->read_tag
                << " could not be resent and is returned without called results: " << *refusal;
        hand_out_with_sub_reads(std::move(read), UNSENDABLE_READ_CONTEXT);
        return;
    }
    validate_and_trace_metadata(*read, REQUEUED_READ_CONTEXT);
    SendUnitList unit = make_units(1, 0);
    if (!messages.empty()) {
        add_queued_tag(read->read_tag);
    }
    queue_read_impl(unit, std::move(read), std::move(messages));
}

}  // namespace trellan
