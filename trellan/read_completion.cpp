// The read buffer's receiving side: reads and sub-reads in flight come back
// from the server, or are handed back without called results.

#include <stdexcept>
#include <string>
#include <string_view>

#include "trellan/read_buffer.h"

namespace trellan {

namespace {

// Constants: the worker hands reads out also while the process exits.
constexpr std::string_view RETURNED_READ_CONTEXT = "Read returned from server, placing on output queue.";
constexpr std::string_view LOST_READ_CONTEXT = "Read lost by the server, returned without called results.";
constexpr std::string_view UNFINISHED_READ_CONTEXT = "Read returned unfinished as the engine stopped.";

}  // namespace

interfaces::ReadHolder* ReadBuffer::get_submitted_read_holder(uint64_t read_tag) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto read = m_submitted_reads.find(read_tag);
    return read == m_submitted_reads.end() ? nullptr : read->second.get();
}

uint64_t ReadBuffer::num_submitted_reads() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_submitted_reads.size();
}

bool ReadBuffer::has_room_for_sub_read(uint64_t read_tag, uint64_t sub_tag) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto held = m_held_sub_reads.find(read_tag);
    const bool has_held = held != m_held_sub_reads.end();
    if (m_temp_sub_reads.count({read_tag, sub_tag}) != 0 || (has_held && held->second.count(sub_tag) != 0)) {
        return true;
    }
    uint64_t sub_reads = has_held ? held->second.size() : 0;
    const auto first = m_temp_sub_reads.lower_bound({read_tag, 0});
    const auto last = m_temp_sub_reads.upper_bound({read_tag, UINT64_MAX});
    for (auto stored = first; stored != last; ++stored) {
        // A pair both stored and held is one sub-read: the stored record replaces the held one.
        if (!has_held || held->second.count(stored->first.second) == 0) {
            ++sub_reads;
        }
    }
    return sub_reads < MAX_SUB_READS_PER_READ;
}

interfaces::ReadHolder* ReadBuffer::add_temp_sub_read(interfaces::ReadHolder& sub_read) {
    std::lock_guard<std::mutex> lock(m_mutex);
    const std::pair<uint64_t, uint64_t> tags{sub_read.read_tag, sub_read.sub_tag};
    const auto stored = m_temp_sub_reads.lower_bound(tags);
    if (stored != m_temp_sub_reads.end() && stored->first == tags) {
        return stored->second.get();
    }
    // The sub-read's record, its place in the output queue and its map node
    // are made before it moves in.
    auto record = std::make_unique<interfaces::ReadHolder>();
    interfaces::ReadList place(1);
    ReadRecord& slot = m_temp_sub_reads.emplace_hint(stored, tags, nullptr)->second;
    *record = std::move(sub_read);
    slot = std::move(record);
    m_output_places.splice(m_output_places.end(), place);
    return slot.get();
}

void ReadBuffer::read_retrieved(uint64_t read_tag) {
    std::lock_guard<std::mutex> lock(m_mutex);
    read_retrieved_impl(read_tag);
}

void ReadBuffer::sub_read_retrieved(uint64_t read_tag, uint64_t sub_tag) {
    std::lock_guard<std::mutex> lock(m_mutex);
    sub_read_retrieved_impl(read_tag, sub_tag);
}

void ReadBuffer::reads_retrieved(const std::vector<interfaces::ReadHolder*>& reads) {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const interfaces::ReadHolder* read : reads) {
        if (read->sub_tag != 0) {
            sub_read_retrieved_impl(read->read_tag, read->sub_tag);
        } else {
            read_retrieved_impl(read->read_tag);
        }
    }
}

void ReadBuffer::clear_submitted_reads() noexcept {
    auto trace = create_trace("clear_submitted_reads");
    std::lock_guard<std::mutex> lock(m_mutex);
    hand_out_reads_in_flight(LOST_READ_CONTEXT);
}

void ReadBuffer::return_unfinished_reads() noexcept {
    auto trace = create_trace("return_unfinished_reads");
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        hand_out_reads_in_flight(UNFINISHED_READ_CONTEXT);
        for (auto& unit : fetch_and_empty_input_queue()) {
            for (auto& read : unit.reads) {
                hand_out_with_sub_reads(std::move(read), UNFINISHED_READ_CONTEXT);
            }
        }
    }
    m_input_queue_event.notify_all();
}

void ReadBuffer::read_retrieved_impl(uint64_t read_tag) {
    auto read = m_submitted_reads.extract(read_tag);
    if (read.empty()) {
        throw std::out_of_range("map::at");
    }
    // A later read under the same tag starts its resubmissions from zero.
    m_read_resubmission_counts.erase(read_tag);
    hand_out_with_sub_reads(std::move(read.mapped()), RETURNED_READ_CONTEXT);
    write_hftrace("read_retrieved_impl", [this] { return SUBMITTED + std::to_string(m_submitted_reads.size()); });
    write_hftrace("read_retrieved_impl", [this] { return OUTPUT + std::to_string(m_reads_out.size()); });
}

void ReadBuffer::sub_read_retrieved_impl(uint64_t read_tag, uint64_t sub_tag) {
    const auto stored = m_temp_sub_reads.find({read_tag, sub_tag});
    if (stored == m_temp_sub_reads.end()) {
        throw std::out_of_range("map::at");
    }
    // The context text is built only when the consistency trace is on.
    if (common::diagnostics::tracing::TraceDomain<MetadataValidationTrace>::get_hftrace_context()->is_active()) {
        validate_and_trace_metadata(*stored->second, "Sub read, with sub_tag: " + std::to_string(sub_tag) +
                                                             ", returned from server, placing on output queue.");
    }
    if (m_submitted_reads.count(read_tag) != 0) {
        // Its slot among the held sub-reads is made before it leaves the
        // stored ones. A failure may leave its read an empty set of held
        // sub-reads, which goes with the read.
        ReadRecord& held = m_held_sub_reads[read_tag][sub_tag];
        if (held) {
            give_back_place();
        }
        held = std::move(stored->second);
    } else {
        // Its read has already been handed out; holding it would keep it for ever.
        place_on_output_queue(std::move(stored->second));
    }
    m_temp_sub_reads.erase(stored);
}

void ReadBuffer::hand_out_with_sub_reads(ReadRecord read, std::string_view context) noexcept {
    const uint64_t read_tag = read->read_tag;
    validate_and_trace_metadata(*read, context);
    move_to_output_queue(std::move(read));
    auto held = m_held_sub_reads.find(read_tag);
    if (held != m_held_sub_reads.end()) {
        for (auto& sub_read : held->second) {
            move_to_output_queue(std::move(sub_read.second));
        }
        m_held_sub_reads.erase(held);
    }
}

void ReadBuffer::hand_out_reads_in_flight(std::string_view context) noexcept {
    discard_stored_sub_reads();
    for (auto& read : m_submitted_reads) {
        m_read_resubmission_counts.erase(read.first);
        hand_out_with_sub_reads(std::move(read.second), context);
    }
    m_submitted_reads.clear();
    write_hftrace("hand_out_reads_in_flight", [this] { return OUTPUT + std::to_string(m_reads_out.size()); });
}

void ReadBuffer::discard_stored_sub_reads() noexcept {
    // Only a reply that broke off leaves one: a complete reply stores and
    // completes its sub-reads together.
    for (size_t stored = 0; stored < m_temp_sub_reads.size(); ++stored) {
        give_back_place();
    }
    m_temp_sub_reads.clear();
}

}  // namespace trellan
