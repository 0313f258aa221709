// The read buffer's queues: producers queue send units, the worker sends the
// front unit, callers collect the output queue.

#include "trellan/read_buffer.h"

#include <algorithm>
#include <chrono>
#include <string>
#include <string_view>
#include <type_traits>

#include <gsl/util>

#include "common/contract.h"

namespace trellan {

namespace {

using vorn::data_wrappers::v2::read_data::duration;

// A read moves into the record made for it in the last step of queueing, which must not fail.
static_assert(std::is_nothrow_move_assignable_v<interfaces::ReadHolder>);

// The contexts of the metadata-consistency trace: constants, as the worker
// and callers still inside a call may hand out reads while the process exits.
constexpr std::string_view SHORT_READ_CONTEXT = "Read placed directly on output queue without sending to server.";
constexpr std::string_view QUEUED_READ_CONTEXT = "Queuing read to be sent to the server.";
constexpr std::string_view OUTPUT_READ_CONTEXT = "Read being returned from trellan.";
const char REPEATED_TAG_REFUSAL[] =
        "Read refused: its read tag is already queued or in flight, or repeats in the list.";
const char UNSENDABLE_REFUSAL[] = "Invalid data in ReadHolder object: ";

// Spare tag nodes kept at most: a few full queues of short reads.
constexpr size_t MAX_SPARE_TAG_NODES = 8192;

// Calls @p visit with each read that @p split's units carry: every batched
// read, and every long read with messages (one without is handed back).
template <typename Visit>
void for_each_unit_read(const SplitReadList& split, const SendUnitMessages& messages, Visit visit) {
    for (size_t i = 0; i < split.long_reads.size(); ++i) {
        if (!messages.long_read_messages[i].empty()) {
            visit(*split.long_reads[i]);
        }
    }
    for (const auto& batch : split.batches) {
        for (const auto& read : batch) {
            visit(*read);
        }
    }
}

}  // namespace

// Counts a producer call from its wait to its way out, so that the destructor
// can wait until every such call has left. Lives while the mutex is held.
class ReadBuffer::WaitingProducer {
public:
    WaitingProducer(ReadBuffer& buffer, common::diagnostics::tracing::Trace& trace) : m_buffer(buffer), m_trace(trace) {
        ++m_buffer.m_num_queue_read_waiting_threads;
    }
    ~WaitingProducer() {
        const uint64_t waiting = --m_buffer.m_num_queue_read_waiting_threads;
        if (m_buffer.m_queue_read_latch) {
            m_buffer.m_queue_read_latch->count_down();
            m_trace.message([waiting] {
                return "counted down latch. m_num_queue_read_waiting_threads: " + std::to_string(waiting);
            });
        }
    }
    WaitingProducer(const WaitingProducer&) = delete;
    WaitingProducer& operator=(const WaitingProducer&) = delete;

private:
    ReadBuffer& m_buffer;
    common::diagnostics::tracing::Trace& m_trace;
};

ReadBuffer::ReadBuffer() = default;

ReadBuffer::~ReadBuffer() {
    auto trace = create_trace("~ReadBuffer");
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_no_more_data = true;
        trace.message([this] {
            return "creating latch for thread count: " + std::to_string(m_num_queue_read_waiting_threads);
        });
        m_queue_read_latch.emplace(m_num_queue_read_waiting_threads);
    }
    m_input_queue_event.notify_all();
    trace.message([] { return "notified m_input_queue_event"; });
    m_queue_read_latch->wait();
    trace.message([] { return "m_queue_read_latch zeroed"; });
    // The last producer counted down while holding the mutex: once it is ours,
    // no producer touches the buffer any more.
    std::lock_guard<std::mutex> lock(m_mutex);
    trace.message([] { return "acquired queue mutex"; });
}

void ReadBuffer::set_block_size(uint64_t block_size) {
    write_trace("set_block_size", std::to_string(block_size));
    CONTRACT_CHECK(block_size > 0, "The block size must be at least 1 sample.");
    m_block_size = block_size;
}

void ReadBuffer::set_max_input_queue_size(uint64_t queue_size) {
    write_trace("set_max_input_queue_size", std::to_string(queue_size));
    m_max_input_queue_size = queue_size;
}

void ReadBuffer::set_max_read_failures(uint64_t failures) {
    write_trace("set_max_read_failures", std::to_string(failures));
    m_max_read_failures = failures;
}

QueueReadResult ReadBuffer::queue_read(interfaces::ReadHolder& read, uint64_t wait_ms, std::string* refusal,
                                       const InterruptionCheck& check) {
    auto trace = create_hftrace("queue_read");
    return testable_queue_read(read, wait_ms, nullptr, refusal, check);
}

QueueReadResult ReadBuffer::testable_queue_read(interfaces::ReadHolder& read, uint64_t wait_ms,
                                                common::synchronisation::Flag* wait_guaranteed_flag,
                                                std::string* refusal, const InterruptionCheck& check) {
    auto trace = create_hftrace("testable_queue_read");
    // Trace texts here are made only when traced: a std::string made for
    // every call can fail, and this runs on every way out, exceptions too.
    const auto signal_on_exit = gsl::finally([&] {
        if (wait_guaranteed_flag) {
            trace.message([] { return "on exit signalling wait_guaranteed_flag"; });
            wait_guaranteed_flag->signal();
        }
    });
    uint64_t samples = 0;
    if (const Refusal unsendable = refusal_of([&] { samples = read.metadata.get<duration>(); })) {
        return answer(QueueReadResult::unsendable_read, UNSENDABLE_REFUSAL + *unsendable, refusal);
    }
    if (samples < SHORT_READ_LIMIT) {
        put_read_on_output_queue(read);
        return QueueReadResult::taken;
    }
    const std::string built_for = current_connection_id();
    std::vector<ipc_tools::Message> messages;
    if (const Refusal unsendable = refusal_of(
                [&] { messages = create_read_messages(read, m_block_size, built_for, m_message_buffers.get()); })) {
        return answer(QueueReadResult::unsendable_read, UNSENDABLE_REFUSAL + *unsendable, refusal);
    }
    // All the read needs in the buffer is made before it moves in: its
    // record, its place in the output queue and its unit's node.
    auto record = std::make_unique<interfaces::ReadHolder>();
    interfaces::ReadList place(1);
    SendUnitList unit = make_units(1, 0);

    std::unique_lock<std::mutex> lock(m_mutex);
    trace.message([] { return "lock acquired"; });
    if (wait_guaranteed_flag) {
        wait_guaranteed_flag->signal();
        trace.message([] { return "signalled wait_guaranteed_flag"; });
    }
    if (m_no_more_data) {
        trace.message([] { return "exiting before wait (m_no_more_data)"; });
        return QueueReadResult::input_closed;
    }
    WaitingProducer waiting(*this, trace);
    const QueueReadResult room = wait_for_room(lock, wait_ms, check);
    if (room != QueueReadResult::taken) {
        trace.message(room == QueueReadResult::input_closed ? "no more data" : "timeout");
        return room;
    }
    if (is_queued_or_in_flight(read.read_tag)) {
        return answer(QueueReadResult::duplicate_read_tag, REPEATED_TAG_REFUSAL, refusal);
    }
    if (built_for != m_connection_id) {
        // A new connection came while this call waited: its messages carry the
        // old identifier. Built once already, the read cannot be refused now.
        messages = create_read_messages(read, m_block_size, m_connection_id, m_message_buffers.get());
    }
    validate_and_trace_metadata(read, QUEUED_READ_CONTEXT);
    if (!messages.empty()) {
        add_queued_tag(read.read_tag);  // the last step that can fail
    }
    *record = std::move(read);
    m_output_places.splice(m_output_places.end(), place);
    queue_read_impl(unit, std::move(record), std::move(messages));
    return QueueReadResult::taken;
}

QueueReadResult ReadBuffer::queue_reads(interfaces::ReadList& reads, uint64_t wait_ms, std::string* refusal,
                                        const InterruptionCheck& check) {
    auto trace = create_hftrace("queue_reads");
    // Positions are remembered per tag, and a repeated tag in flight would be
    // matched to the other read's results: such a list is refused untouched.
    if (has_repeated_read_tag(reads)) {
        return answer(QueueReadResult::duplicate_read_tag, REPEATED_TAG_REFUSAL, refusal);
    }
    SplitReadList split;
    // Every read's duration is read before the first read leaves the list,
    // and splitting that fails part-way puts every read back.
    if (const Refusal unsendable = refusal_of([&] { split = split_read_list(reads, m_block_size); })) {
        return answer(QueueReadResult::unsendable_read, UNSENDABLE_REFUSAL + *unsendable, refusal);
    }
    // The reads have left their entries in the caller's list: every way out
    // that does not take them puts them back, exceptions included.
    QueueReadResult result = QueueReadResult::input_closed;
    std::string reason;
    try {
        SendUnitMessages messages;
        const std::string built_for = current_connection_id();
        if (const Refusal unsendable = refusal_of([&] {
                messages = create_send_unit_messages(split, m_block_size, built_for, m_message_buffers.get());
            })) {
            result = QueueReadResult::unsendable_read;
            reason = UNSENDABLE_REFUSAL + *unsendable;
        } else {
            // The units' nodes are made before the reads move in; the caller's
            // emptied entries become the reads' places in the output queue.
            SendUnitList units = make_units(split.long_reads.size(), split.batches.size());
            std::unique_lock<std::mutex> lock(m_mutex);
            if (!m_no_more_data) {
                WaitingProducer waiting(*this, trace);
                result = wait_for_room(lock, wait_ms, check);
                if (result == QueueReadResult::taken && any_queued_or_in_flight(split)) {
                    result = QueueReadResult::duplicate_read_tag;
                    reason = REPEATED_TAG_REFUSAL;
                }
                if (result == QueueReadResult::taken) {
                    if (messages.connection_id != m_connection_id) {
                        // Built once already: the reads cannot be refused now.
                        messages = create_send_unit_messages(split, m_block_size, m_connection_id,
                                                             m_message_buffers.get());
                    }
                    add_queued_tags(split, messages);  // the last step that can fail
                    queue_split_reads(split, messages, units, reads);
                }
            }
        }
    } catch (...) {
        put_reads_back(split);
        throw;
    }
    if (result != QueueReadResult::taken) {
        put_reads_back(split);
    }
    return answer(result, std::move(reason), refusal);
}

QueueReadResult ReadBuffer::answer(QueueReadResult result, std::string reason, std::string* refusal) {
    if (refusal != nullptr && !reason.empty()) {
        *refusal = std::move(reason);
    }
    return result;
}

bool ReadBuffer::has_room() const {
    return m_queued_units.size() < m_max_input_queue_size;
}

QueueReadResult ReadBuffer::wait_for_room(std::unique_lock<std::mutex>& lock, uint64_t wait_ms,
                                          const InterruptionCheck& check) {
    using clock = std::chrono::steady_clock;
    const auto room_or_closed = [this] { return m_no_more_data || has_room(); };
    const auto start = clock::now();
    const auto longest_wait = std::chrono::duration_cast<std::chrono::milliseconds>(clock::time_point::max() - start);
    const bool unlimited = wait_ms > static_cast<uint64_t>(longest_wait.count());
    const clock::time_point deadline =
            unlimited ? clock::time_point::max() : start + std::chrono::milliseconds(wait_ms);
    if (check) {
        if (!wait_for_room_unless_interrupted(lock, deadline, check)) {
            return m_no_more_data ? QueueReadResult::input_closed : QueueReadResult::no_room;
        }
    } else if (unlimited) {
        m_input_queue_event.wait(lock, room_or_closed);
    } else {
        m_input_queue_event.wait_until(lock, deadline, room_or_closed);
    }
    if (m_no_more_data) {
        return QueueReadResult::input_closed;
    }
    return has_room() ? QueueReadResult::taken : QueueReadResult::no_room;
}

bool ReadBuffer::wait_for_room_unless_interrupted(std::unique_lock<std::mutex>& lock,
                                                  std::chrono::steady_clock::time_point deadline,
                                                  const InterruptionCheck& check) {
    using clock = std::chrono::steady_clock;
    const auto room_or_closed = [this] { return m_no_more_data || has_room(); };
    const auto done_within = [&](std::chrono::milliseconds limit) {
        const auto now = clock::now();
        if (limit > std::chrono::milliseconds::zero() && now < deadline) {
            m_input_queue_event.wait_until(lock, deadline - now > limit ? now + limit : deadline, room_or_closed);
        }
        return room_or_closed() || clock::now() >= deadline;
    };
    // The check may block, or ask this buffer for its state.
    const auto check_unlocked = [&] {
        lock.unlock();
        const auto relock = gsl::finally([&lock] { lock.lock(); });
        return check();
    };
    return wait_unless_interrupted(done_within, check_unlocked);
}

bool ReadBuffer::is_queued_or_in_flight(uint64_t read_tag) const {
    return m_queued_read_tags.count(read_tag) != 0 || m_submitted_reads.count(read_tag) != 0;
}

bool ReadBuffer::any_queued_or_in_flight(const SplitReadList& split) const {
    for (const auto& read : split.long_reads) {
        if (is_queued_or_in_flight(read->read_tag)) {
            return true;
        }
    }
    for (const auto& batch : split.batches) {
        for (const auto& read : batch) {
            if (is_queued_or_in_flight(read->read_tag)) {
                return true;
            }
        }
    }
    return false;
}

std::string ReadBuffer::current_connection_id() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_connection_id;
}

void ReadBuffer::add_queued_tag(uint64_t read_tag) {
    if (m_spare_tag_nodes.empty()) {
        const size_t nodes = m_queued_read_tags.size() + 1;
        if (m_spare_tag_nodes.capacity() < std::min(nodes, MAX_SPARE_TAG_NODES)) {
            m_spare_tag_nodes.reserve(std::min(2 * nodes, MAX_SPARE_TAG_NODES));
        }
        m_queued_read_tags.insert(read_tag);
        return;
    }
    auto node = std::move(m_spare_tag_nodes.back());
    m_spare_tag_nodes.pop_back();
    node.value() = read_tag;
    m_queued_read_tags.insert(std::move(node));
}

void ReadBuffer::remove_queued_tag(uint64_t read_tag) noexcept {
    auto node = m_queued_read_tags.extract(read_tag);
    if (!node.empty() && m_spare_tag_nodes.size() < m_spare_tag_nodes.capacity()) {
        m_spare_tag_nodes.push_back(std::move(node));
    }
}

void ReadBuffer::add_queued_tags(const SplitReadList& split, const SendUnitMessages& messages) {
    try {
        for_each_unit_read(split, messages,
                           [this](const interfaces::ReadHolder& read) { add_queued_tag(read.read_tag); });
    } catch (...) {
        // None of these tags was queued or in flight (checked under this lock).
        for_each_unit_read(split, messages,
                           [this](const interfaces::ReadHolder& read) { remove_queued_tag(read.read_tag); });
        throw;
    }
}

ReadBuffer::SendUnitList ReadBuffer::make_units(size_t single_read_units, size_t batch_units) {
    SendUnitList units(single_read_units + batch_units);
    auto unit = units.begin();
    for (size_t i = 0; i < single_read_units; ++i, ++unit) {
        unit->reads.reserve(1);
    }
    for (; unit != units.end(); ++unit) {
        unit->messages.reserve(1);
    }
    return units;
}

void ReadBuffer::queue_read_impl(SendUnitList& units, ReadRecord read,
                                 std::vector<ipc_tools::Message> messages) noexcept {
    if (messages.empty()) {
        // A read without samples has nothing to send, and a unit without
        // messages would be in flight for ever: hand it back at once.
        units.pop_front();
        place_on_output_queue(std::move(read));
        return;
    }
    units.front().reads.push_back(std::move(read));
    units.front().messages = std::move(messages);
    m_queued_units.splice(m_queued_units.end(), units, units.begin());
    ++m_num_queued_reads;
    m_queued_event.notify_one();
    write_hftrace("queue_read_impl", [this] { return QUEUED + std::to_string(m_num_queued_reads); });
}

void ReadBuffer::queue_reads_impl(SendUnitList& units, std::vector<ReadRecord> reads,
                                  ipc_tools::Message message) noexcept {
    const uint64_t count = reads.size();
    units.front().reads = std::move(reads);
    units.front().messages.push_back(std::move(message));
    m_queued_units.splice(m_queued_units.end(), units, units.begin());
    m_num_queued_reads += count;
    m_queued_event.notify_one();
    write_hftrace("queue_reads_impl", [this] { return QUEUED + std::to_string(m_num_queued_reads); });
}

void ReadBuffer::queue_split_reads(SplitReadList& split, SendUnitMessages& messages, SendUnitList& units,
                                   interfaces::ReadList& places) noexcept {
    m_output_places.splice(m_output_places.end(), places);
    for (size_t i = 0; i < split.long_reads.size(); ++i) {
        queue_read_impl(units, std::move(split.long_reads[i]), std::move(messages.long_read_messages[i]));
    }
    for (size_t i = 0; i < split.batches.size(); ++i) {
        queue_reads_impl(units, std::move(split.batches[i]), std::move(messages.batch_messages[i]));
    }
    for (auto& read : split.short_reads) {
        validate_and_trace_metadata(*read, SHORT_READ_CONTEXT);
        place_on_output_queue(std::move(read));
    }
}

void ReadBuffer::put_read_on_output_queue(interfaces::ReadHolder& read) {
    validate_and_trace_metadata(read, SHORT_READ_CONTEXT);
    // Made before the read moves in: a failure leaves it with the caller.
    auto record = std::make_unique<interfaces::ReadHolder>();
    interfaces::ReadList place(1);
    std::lock_guard<std::mutex> lock(m_mutex);
    *record = std::move(read);
    m_output_places.splice(m_output_places.end(), place);
    place_on_output_queue(std::move(record));
}

void ReadBuffer::move_to_output_queue(ReadRecord read) noexcept {
    m_output_places.front() = std::move(read);
    m_reads_out.splice(m_reads_out.end(), m_output_places, m_output_places.begin());
}

void ReadBuffer::place_on_output_queue(ReadRecord read) noexcept {
    move_to_output_queue(std::move(read));
    write_hftrace("put_read_on_output_queue", [this] { return OUTPUT + std::to_string(m_reads_out.size()); });
}

void ReadBuffer::give_back_place() noexcept {
    m_output_places.pop_front();
}

uint64_t ReadBuffer::num_queued_reads() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_num_queued_reads;
}

void ReadBuffer::wait_for_queued_reads(std::chrono::milliseconds limit) const {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_queued_event.wait_for(lock, limit, [this] { return !m_queued_units.empty(); });
}

std::vector<ipc_tools::Message>& ReadBuffer::next_read_messages() {
    // Producers append while the worker reads: even the front is read under the mutex.
    std::lock_guard<std::mutex> lock(m_mutex);
    CONTRACT_CHECK(!m_queued_units.empty(), "next_read_messages requires a queued send unit.");
    return m_queued_units.front().messages;
}

void ReadBuffer::reads_submitted() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        CONTRACT_CHECK(!m_queued_units.empty(), "reads_submitted requires a queued send unit.");
        auto& reads = m_queued_units.front().reads;
        // The reads' nodes in flight are made first, empty; a failure takes
        // them out again and leaves the unit queued as it was.
        auto made = reads.begin();
        try {
            for (; made != reads.end(); ++made) {
                const uint64_t read_tag = (*made)->read_tag;
                const bool inserted = m_submitted_reads.try_emplace(read_tag).second;
                CONTRACT_CHECK(inserted, "A read tag is in flight twice: " + std::to_string(read_tag));
            }
        } catch (...) {
            for (auto read = reads.begin(); read != made; ++read) {
                m_submitted_reads.erase((*read)->read_tag);
            }
            throw;
        }
        for (auto& read : reads) {
            const uint64_t read_tag = read->read_tag;
            remove_queued_tag(read_tag);
            m_submitted_reads.find(read_tag)->second = std::move(read);
        }
        m_num_queued_reads -= reads.size();
        m_queued_units.pop_front();
        write_hftrace("reads_submitted", [this] { return QUEUED + std::to_string(m_num_queued_reads); });
        write_hftrace("reads_submitted", [this] { return SUBMITTED + std::to_string(m_submitted_reads.size()); });
    }
    m_input_queue_event.notify_all();
}

void ReadBuffer::get_reads_out(interfaces::ReadList& out) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_reads_out.empty()) {
        return;
    }
    for (const auto& read : m_reads_out) {
        validate_and_trace_metadata(*read, OUTPUT_READ_CONTEXT);
    }
    write_hftrace("get_reads_out", [this] { return COMPLETED + std::to_string(m_reads_out.size()); });
    out.splice(out.end(), m_reads_out);
}

uint64_t ReadBuffer::num_reads_out() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_reads_out.size();
}

uint64_t ReadBuffer::num_output_places() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_output_places.size();
}

bool ReadBuffer::all_reads_processed() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_queued_units.empty() && m_submitted_reads.empty();
}

void ReadBuffer::set_no_more_data() noexcept {
    auto trace = create_trace("set_no_more_data");
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_no_more_data = true;
    }
    m_input_queue_event.notify_all();
}

void ReadBuffer::report_state(common::diagnostics::state::StateLogger& logger) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    logger.log("m_queued_reads (awaiting pushing to server)", uint64_t{m_num_queued_reads});
    logger.log("m_message_queue_in (awaiting sending to server)", uint64_t{m_queued_units.size()});
    logger.log("m_submitted_reads (pushed to server not yet pulled)", uint64_t{m_submitted_reads.size()});
    logger.log("m_reads_out (output queue of reads from server)", uint64_t{m_reads_out.size()});
    logger.log("m_max_input_queue_size", uint64_t{m_max_input_queue_size});
    logger.log("m_block_size ", uint64_t{m_block_size});
    logger.log("m_connection_id ", m_connection_id);
}

}  // namespace trellan
