#pragma once

/**
 * @file read_buffer.h
 * @brief The read queues of one worker run: caller threads queue reads, the
 *        worker sends and completes them, callers collect them.
 *
 * A read the buffer has taken is always in exactly one place: a queued send
 * unit, the reads in flight (by read tag), the sub-reads being filled in or
 * held for their read, or the output queue. It leaves the buffer exactly once,
 * through get_reads_out(): called, or without called results when the server
 * lost it (clear_submitted_reads), when resubmission gave up on it
 * (set_connection_id) or when the engine stopped with reads left
 * (return_unfinished_reads). Only the destructor destroys reads, with
 * whatever is still inside.
 *
 * Send units: a read of fewer than 100 samples is never sent; every other
 * read travels in a raw-block unit (one read, one message per block of at most
 * the block size) or, when passed in a list and not longer than the block
 * size, in a batch unit (several reads, one message). See send_units.h.
 *
 * Threads:
 * - any number of producers: queue_read(), testable_queue_read(), queue_reads();
 * - the engine's one worker thread: the sending, receiving and connection
 *   operations (num_queued_reads() to set_connection_id());
 * - any thread: get_reads_out(), the counters, set_no_more_data(),
 *   report_state(); the destructor once no other thread uses the buffer.
 * One mutex guards everything except the three settings, which are written
 * before the buffer is shared.
 *
 * Failures: a platform failure (std::bad_alloc, std::system_error from a
 * lock) loses no read and leaves no read half-moved. Every read the buffer
 * takes brings its place in the output queue with it, made when it comes in
 * (a producer's read, or a stored sub-read), so that handing reads out
 * allocates nothing: return_unfinished_reads(), clear_submitted_reads() and
 * set_no_more_data() cannot fail (short of the buffer's own mutex failing to
 * lock, which ends the process), and the worker's way out hands out every
 * read left however little memory there is. A producer call that throws has
 * taken nothing: everything it needs is made before the first read moves in.
 * A worker operation that throws has done nothing or, where it works read by
 * read (reads_retrieved(), set_connection_id()), finished the reads before
 * the failure; every read is then whole in one of the places above, and
 * return_unfinished_reads() hands each out exactly once.
 */

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "common/state_logger.h"
#include "common/synchronisation.h"
#include "common/trace.h"
#include "interfaces/read_holder.h"
#include "ipc_tools/message.h"
#include "trellan/interruption_check.h"
#include "trellan/send_units.h"

namespace trellan {

/** Prefixes of the counters in the buffer's high-frequency traces. */
inline constexpr char QUEUED[] = "Queued: ";
inline constexpr char SUBMITTED[] = "Submitted: ";
inline constexpr char OUTPUT[] = "Retrieved: ";
inline constexpr char COMPLETED[] = "Completed: ";

/** Sub-reads the buffer stores and holds for one read at once. Each is a full
 *  copy of its read, raw signal included, so without a limit a server could
 *  make the client hold any number of copies of every read. */
inline constexpr uint64_t MAX_SUB_READS_PER_READ = 16;

/** The answer to queue_read() and queue_reads(). Unless it is `taken`, the
 *  caller keeps its read, or its whole list in the order passed. */
enum class QueueReadResult : int32_t {
    taken = 0,               ///< queued, or (short reads) placed in the output queue
    input_closed = 1,        ///< set_no_more_data() has been called
    no_room = 2,             ///< the input queue had no room within the wait
    duplicate_read_tag = 3,  ///< a tag repeats in the list, or is already queued or in flight
    unsendable_read = 4,     ///< the server's messages cannot carry a read (see refusal_of())
};

class ReadBuffer : private common::diagnostics::tracing::TraceDomain<ReadBuffer>,
                   public common::diagnostics::state::StateProvider {
public:
    /** Names the trace domain of the barcoding-metadata consistency trace. */
    struct MetadataValidationTrace {};

    /** Block size 256,000 samples, input-queue limit 0 units, 10 read failures. */
    ReadBuffer();
    /**
     * Closes input, waits until every producer inside a call has left it
     * (each gives its reads back), then destroys every read still held.
     */
    ~ReadBuffer() override;

    ReadBuffer(const ReadBuffer&) = delete;
    ReadBuffer& operator=(const ReadBuffer&) = delete;
    ReadBuffer(ReadBuffer&&) = delete;
    ReadBuffer& operator=(ReadBuffer&&) = delete;

    /** @name Settings: call before the buffer is shared with other threads. */
    ///@{
    /** Samples per raw block and the sample limit of a batch.
     *  Contract: at least 1. */
    void set_block_size(uint64_t block_size);
    /** Room means fewer queued send units than this; with 0 there is never room. */
    void set_max_input_queue_size(uint64_t queue_size);
    /** How many new connections may find a read in flight before the reads in
     *  flight are given back uncalled instead of resent. */
    void set_max_read_failures(uint64_t failures);
    ///@}

    /** @name Producers */
    ///@{
    /**
     * Takes @p read (leaving it empty) as one raw-block unit, waiting up to
     * @p wait_ms milliseconds for room. A read whose "duration" is below 100
     * samples goes straight to the output queue, whatever the room or input
     * state. Blocks while it waits; any thread. Contract (block builder): the
     * read tag fits in 32 bits, as the public layer ensures.
     *
     * A read refused as `duplicate_read_tag` or `unsendable_read` has the
     * reason written to @p refusal (when not null), a sentence for a log:
     * "Read refused: its read tag is already queued or in flight, or repeats
     * in the list." or "Invalid data in ReadHolder object: " and the block
     * builder's words (refusal_of()), such as "Key 'duration' not found.".
     * The read is untouched then. Failures of the platform (std::bad_alloc,
     * std::system_error) pass as exceptions, the read untouched: it moves in
     * only once everything it needs has been made.
     *
     * With a @p check, the wait for room asks it between waits of at most
     * INTERRUPTION_CHECK_INTERVAL, with the buffer mutex released; when it
     * says stop, the call returns `no_room` (`input_closed` once input has
     * been closed meanwhile) without taking the read. An exception from the
     * check passes likewise.
     */
    QueueReadResult queue_read(interfaces::ReadHolder& read, uint64_t wait_ms, std::string* refusal = nullptr,
                               const InterruptionCheck& check = {});
    /** queue_read() that signals @p wait_guaranteed_flag (when not null) once
     *  it holds the buffer mutex, before it waits, and again on its way out. */
    QueueReadResult testable_queue_read(interfaces::ReadHolder& read, uint64_t wait_ms,
                                        common::synchronisation::Flag* wait_guaranteed_flag,
                                        std::string* refusal = nullptr, const InterruptionCheck& check = {});
    /**
     * Takes every read of @p reads, emptying the list, or none of them. Reads
     * up to the block size share batch units; longer reads become raw-block
     * units (send_units.h); short reads go to the output queue. All of the
     * call's units are queued at once when there is room, even past the limit.
     * Unless taken, @p reads holds every read again, in the order passed,
     * each in its own entry, also when a platform failure passes as an
     * exception: the reads move in only once everything they need has been
     * made. Refusals and their reasons, and the @p check, as for
     * queue_read(); an unsendable read refuses the list.
     */
    QueueReadResult queue_reads(interfaces::ReadList& reads, uint64_t wait_ms, std::string* refusal = nullptr,
                                const InterruptionCheck& check = {});
    ///@}

    /** @name Worker: sending */
    ///@{
    /** Reads in the queued send units. */
    uint64_t num_queued_reads() const;
    /** Returns once a send unit is queued, at once if one is, or after
     *  @p limit at the latest. */
    void wait_for_queued_reads(std::chrono::milliseconds limit) const;
    /**
     * The messages of the front send unit, in sending order. Contract: a unit
     * is queued. The reference stays valid until this thread calls
     * reads_submitted() or set_connection_id().
     */
    std::vector<ipc_tools::Message>& next_read_messages();
    /** The server accepted the front unit: its reads go in flight. Wakes
     *  waiting producers. Contract: a unit is queued. On a platform failure
     *  the unit stays queued as it was. */
    void reads_submitted();
    ///@}

    /** @name Worker: receiving */
    ///@{
    uint64_t num_submitted_reads() const;
    /** The read in flight under @p read_tag, or null. Valid while in flight. */
    interfaces::ReadHolder* get_submitted_read_holder(uint64_t read_tag) const;
    /** Whether a sub-read (@p read_tag, @p sub_tag) may be stored: that pair
     *  is stored or held already (it would be replaced), or the read has fewer
     *  than MAX_SUB_READS_PER_READ sub-reads stored and held together. */
    bool has_room_for_sub_read(uint64_t read_tag, uint64_t sub_tag) const;
    /**
     * Stores @p sub_read (moved in) under its read tag and sub tag, to be
     * filled in and then completed with sub_read_retrieved(); a record already
     * stored under that pair is kept instead. Returns the stored record. On a
     * platform failure @p sub_read is untouched and nothing is stored. A
     * stored sub-read that a reply broke off before completing is destroyed
     * when its connection's reads in flight leave (clear_submitted_reads(),
     * set_connection_id(), return_unfinished_reads()): no later reply can
     * complete it, and a later read of the same tag must not inherit it.
     */
    interfaces::ReadHolder* add_temp_sub_read(interfaces::ReadHolder& sub_read);
    /**
     * The read in flight under @p read_tag is complete: it goes to the output
     * queue with the sub-reads held for it right behind it.
     * @throws std::out_of_range "map::at" when no such read is in flight;
     *         nothing changes then.
     */
    void read_retrieved(uint64_t read_tag);
    /**
     * The stored sub-read (@p read_tag, @p sub_tag) is complete: it is held
     * until its read completes, or goes to the output queue at once when its
     * read has already been handed out.
     * A sub-read held already under that pair is replaced (destroyed).
     * @throws std::out_of_range "map::at" when no such sub-read is stored;
     *         nothing changes then, nor on a platform failure.
     */
    void sub_read_retrieved(uint64_t read_tag, uint64_t sub_tag);
    /** read_retrieved() or sub_read_retrieved() for each record, in order,
     *  under one lock, so a batch's reads reach the output queue together.
     *  On an exception the records before the failing one are done. */
    void reads_retrieved(const std::vector<interfaces::ReadHolder*>& reads);
    /** The server lost the reads in flight: they go to the output queue, in
     *  read-tag order, without called results. Cannot fail. Stored sub-reads
     *  not completed are destroyed (see add_temp_sub_read()). */
    void clear_submitted_reads() noexcept;
    ///@}

    /** @name Worker: connection */
    ///@{
    /**
     * A new connection with client identifier @p connection_id: every read in
     * flight (in read-tag order) and then every queued read is queued again
     * as a raw-block unit built for the new identifier, whatever the room.
     * When this makes a read's count of new connections in flight exceed the
     * read-failure limit, all reads in flight go to the output queue uncalled
     * instead, and every count is forgotten. A read whose messages the block
     * builder refuses to build again goes to the output queue uncalled
     * (logged as a warning) and the others are resent. Stored sub-reads not
     * completed, the lost connection's, are destroyed first.
     * @throws std::bad_alloc, std::system_error (from the buffer pool's mutex)
     *         when building fails for want of the platform, not for a read's
     *         content: every read not queued again by then is in the output
     *         queue, uncalled (which allocates nothing, so it holds however
     *         little memory is left); the caller (the worker) ends the
     *         connection.
     */
    void set_connection_id(std::string connection_id);
    /** The engine has stopped: every read in flight (read-tag order), then
     *  every queued read, goes to the output queue without called results,
     *  each with the sub-reads held for it. Cannot fail and allocates
     *  nothing: the worker's way out. Stored sub-reads not completed are
     *  destroyed. */
    void return_unfinished_reads() noexcept;
    ///@}

    /** @name Consumers and the engine client */
    ///@{
    /** Moves the whole output queue, in order, to the end of @p out. */
    void get_reads_out(interfaces::ReadList& out);
    uint64_t num_reads_out() const;
    /** The output-queue places kept, one for every read held outside the
     *  output queue: what handing reads out uses instead of allocating. */
    uint64_t num_output_places() const;
    /** No send unit queued and no read in flight (output and held sub-reads
     *  do not count). */
    bool all_reads_processed() const;
    /** Closes input for good and wakes every waiting producer. Queued units
     *  are still sent; only new input is refused. Cannot fail. */
    void set_no_more_data() noexcept;
    /** Queued reads, queued units, reads in flight, output size, input-queue
     *  limit, block size and connection identifier. */
    void report_state(common::diagnostics::state::StateLogger& logger) const override;
    ///@}

    /**
     * When the high-frequency domain of MetadataValidationTrace is on, writes
     * one line if the read's barcoding keys are not all present or all absent
     * together, naming the first key that breaks the pattern. @p context says
     * what is happening to the read. Any thread; never fails: a line that
     * cannot be made for want of memory is dropped.
     */
    static void validate_and_trace_metadata(const interfaces::ReadHolder& read, std::string_view context) noexcept;

private:
    class WaitingProducer;

    /** A queued send unit: its reads and the messages that carry them. */
    struct SendUnit {
        std::vector<ReadRecord> reads;
        std::vector<ipc_tools::Message> messages;
    };
    /** Units one list node each, so that a unit's node can be made before
     *  its reads move in, and moved between lists without allocating. */
    using SendUnitList = std::list<SendUnit>;

    bool has_room() const;
    /** @p result, with @p reason written to @p refusal when both are given. */
    static QueueReadResult answer(QueueReadResult result, std::string reason, std::string* refusal);
    QueueReadResult wait_for_room(std::unique_lock<std::mutex>& lock, uint64_t wait_ms, const InterruptionCheck& check);
    /** Waits for room or closed input until @p deadline, asking @p check
     *  between waits with the mutex released; false when it said stop. */
    bool wait_for_room_unless_interrupted(std::unique_lock<std::mutex>& lock,
                                          std::chrono::steady_clock::time_point deadline,
                                          const InterruptionCheck& check);
    bool is_queued_or_in_flight(uint64_t read_tag) const;
    bool any_queued_or_in_flight(const SplitReadList& split) const;
    std::string current_connection_id() const;

    /** The tag index of queued reads, reusing the nodes of tags that left it.
     *  Adding may allocate; removing never does. */
    void add_queued_tag(uint64_t read_tag);
    void remove_queued_tag(uint64_t read_tag) noexcept;
    /** Indexes the tags of the reads that @p split's units carry; on a
     *  failure the index is as it was. */
    void add_queued_tags(const SplitReadList& split, const SendUnitMessages& messages);
    /** Empty nodes for @p single_read_units units of one read, then
     *  @p batch_units batch units, each with room for its reads or message. */
    static SendUnitList make_units(size_t single_read_units, size_t batch_units);
    /** The last steps of queueing, which cannot fail: each fills the front
     *  node of @p units (from make_units()) and moves it to the queue. A read
     *  without messages goes to the output queue instead. */
    void queue_read_impl(SendUnitList& units, ReadRecord read, std::vector<ipc_tools::Message> messages) noexcept;
    void queue_reads_impl(SendUnitList& units, std::vector<ReadRecord> reads, ipc_tools::Message message) noexcept;
    /** Queues every read of @p split, whose tags are indexed, into @p units;
     *  @p places, the caller's emptied list, becomes the reads' places. */
    void queue_split_reads(SplitReadList& split, SendUnitMessages& messages, SendUnitList& units,
                           interfaces::ReadList& places) noexcept;
    void put_read_on_output_queue(interfaces::ReadHolder& read);
    /** Moves @p read into a kept place and that place to the end of the
     *  output queue. Contract (the buffer's own): a place is kept for every
     *  read held, so there is one. */
    void move_to_output_queue(ReadRecord read) noexcept;
    void place_on_output_queue(ReadRecord read) noexcept;
    /** For a sub-read destroyed without being handed out (replaced), so that
     *  a repeating server cannot make the kept places grow. */
    void give_back_place() noexcept;
    /** Destroys every stored sub-read, with its place: none can be completed
     *  any more. */
    void discard_stored_sub_reads() noexcept;
    void hand_out_with_sub_reads(ReadRecord read, std::string_view context) noexcept;
    void hand_out_reads_in_flight(std::string_view context) noexcept;
    void read_retrieved_impl(uint64_t read_tag);
    void sub_read_retrieved_impl(uint64_t read_tag, uint64_t sub_tag);

    SendUnitList fetch_and_empty_input_queue() noexcept;
    /** Counts a new connection for every read in flight, then takes them all;
     *  a failure to count leaves them in flight. */
    std::map<uint64_t, ReadRecord> fetch_and_empty_submitted_reads(bool& within_limit);
    /** Queues @p read again for the current identifier, or hands it out
     *  uncalled when the block builder refuses it. A platform failure passes,
     *  @p read untouched. */
    void requeue_read(ReadRecord& read);

    mutable std::mutex m_mutex;
    std::condition_variable m_input_queue_event;
    // Wakes the worker waiting for a send unit.
    mutable std::condition_variable m_queued_event;
    SendUnitList m_queued_units;
    std::map<uint64_t, ReadRecord> m_submitted_reads;
    std::map<uint64_t, uint32_t> m_read_resubmission_counts;
    std::map<std::pair<uint64_t, uint64_t>, ReadRecord> m_temp_sub_reads;
    interfaces::ReadList m_reads_out;
    // One empty output-queue node for every read held elsewhere (queued, in
    // flight, stored or held sub-read), made when the read came in: handing
    // a read out splices its node over instead of allocating one, so that
    // the worker's way out works with no memory left.
    interfaces::ReadList m_output_places;
    uint64_t m_num_queued_reads = 0;
    // Tags of the queued reads: a second read under a tag that is queued or
    // in flight would be matched to the other's called results.
    std::unordered_set<uint64_t> m_queued_read_tags;
    // Nodes of tags that left the index, reused so that queueing a read
    // allocates no node (on the caller's thread) that the worker frees. Its
    // room is made when a node is made, so that keeping one never allocates.
    std::vector<std::unordered_set<uint64_t>::node_type> m_spare_tag_nodes;
    uint64_t m_max_input_queue_size = 0;
    uint64_t m_block_size = 256000;
    uint64_t m_max_read_failures = 10;
    std::string m_connection_id;
    bool m_no_more_data = false;
    std::unordered_map<uint64_t, std::unordered_map<uint64_t, ReadRecord>> m_held_sub_reads;
    uint64_t m_num_queue_read_waiting_threads = 0;
    // Made in place by the destructor, which must not need memory.
    std::optional<common::synchronisation::Latch> m_queue_read_latch;
    // The buffers of the messages built here, reused once sent: a long read's
    // blocks, or a batch and a spare.
    const std::shared_ptr<ipc_tools::BufferPool> m_message_buffers = ipc_tools::BufferPool::create(4);
};

}  // namespace trellan
