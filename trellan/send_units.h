#pragma once

/**
 * @file send_units.h
 * @brief How reads travel to the server: which reads share a batch message,
 *        which are cut into raw blocks, and the messages of each send unit.
 *
 * The length of a read is its metadata "duration" (uint64), the number of
 * raw samples. A read of fewer than 100 samples is never sent. Every message
 * carries protocol version 20.0.0, the connection identifier and one read
 * block (raw-block unit) or a PASS_READ_BATCH of whole reads (batch unit).
 *
 * Everything here reads only its arguments and takes none of the read
 * buffer's locks: the buffer builds a caller's units on the caller's thread
 * outside its lock, and rebuilds its units for a new connection under it.
 * A message's buffer comes from @p buffers when one is given (and goes back
 * to it once sent), else from the allocator; the bytes are the same either
 * way. Drawing a buffer from the pool, and giving one back, takes the pool's
 * own mutex for a few steps only: picking or keeping one of its few buffers.
 * Memory is allocated and freed outside it, and no thread sends or waits for
 * the server while holding it, so no request is on the wire while it is held.
 */

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "interfaces/read_holder.h"
#include "ipc_tools/buffer_pool.h"
#include "ipc_tools/message.h"

namespace trellan {

/** Reads of fewer samples than this are never sent. */
inline constexpr uint64_t SHORT_READ_LIMIT = 100;

/** One read owned by the engine. */
using ReadRecord = std::unique_ptr<interfaces::ReadHolder>;

/**
 * The raw-block messages of @p read, block 0 first: ceil(d / @p block_size)
 * blocks of @p block_size samples, the last holding the rest, where d is the
 * read's "duration", capped at the samples its raw data set holds. A read of
 * no samples gives no messages. The read is not modified.
 * @throws std::out_of_range "Key 'duration' not found." and the block
 *         builder's exceptions (ipc_tools::append_read_block_data).
 */
std::vector<ipc_tools::Message> create_read_messages(const interfaces::ReadHolder& read, uint64_t block_size,
                                                     const std::string& connection_id,
                                                     ipc_tools::BufferPool* buffers = nullptr);

/**
 * The PASS_READ_BATCH message of @p reads: one block per read, in order, each
 * the whole read (block 0 of 1, offset 0). The reads are not modified.
 * @throws as create_read_messages().
 */
ipc_tools::Message create_reads_message(const std::vector<ReadRecord>& reads, const std::string& connection_id,
                                        ipc_tools::BufferPool* buffers = nullptr);

/** The reads of one list, sorted into send units. */
struct SplitReadList {
    /** Batches of reads of 100 up to block-size samples, each at most one
     *  block size of samples in total. */
    std::vector<std::vector<ReadRecord>> batches;
    /** Reads sent as raw blocks, in the order they were sorted here. */
    std::vector<ReadRecord> long_reads;
    /** Reads never sent, in list order. */
    std::vector<ReadRecord> short_reads;
    /** Read tag and the entry of the caller's list the read left, in
     *  ascending read tag (one allocation for the whole list, not one per
     *  read). */
    std::vector<std::pair<uint64_t, interfaces::ReadList::iterator>> positions;
};

/** Whether two reads of @p reads share a read tag. */
bool has_repeated_read_tag(const interfaces::ReadList& reads);

/**
 * Moves every read of @p reads into units, walking the list once: a read
 * longer than @p block_size is long; a read that would take the current
 * batch past @p block_size samples closes it, except that a batch of one read
 * turns that read into a long read; the last batch is always kept as a batch.
 * The list keeps its entries, emptied, so that the reads can go back without
 * allocating (put_reads_back()) and the entries can serve again.
 * Contract: the tags of @p reads are distinct and no entry is null.
 * @throws std::out_of_range "Key 'duration' not found." before any read
 *         moves; std::bad_alloc with every read back in its entry.
 */
SplitReadList split_read_list(interfaces::ReadList& reads, uint64_t block_size);

/** Moves every read of @p split back into the entry of the list it left.
 *  Allocates nothing. */
void put_reads_back(SplitReadList& split) noexcept;

/** The messages of a split list's units, and the identifier they carry. */
struct SendUnitMessages {
    std::string connection_id;
    /** One message list per long read, in the order of the long reads. */
    std::vector<std::vector<ipc_tools::Message>> long_read_messages;
    /** One message per batch, in the order of the batches. */
    std::vector<ipc_tools::Message> batch_messages;
};

/** Builds every unit's messages for @p split. @throws as create_read_messages(). */
SendUnitMessages create_send_unit_messages(const SplitReadList& split, uint64_t block_size, std::string connection_id,
                                           ipc_tools::BufferPool* buffers = nullptr);

/** Why the server's messages cannot carry a read; empty when they can. */
using Refusal = std::optional<std::string>;

/**
 * Runs @p build, which reads reads' "duration" or packs reads with the
 * functions above (and so with the block builder), and returns the builder's
 * refusal of a read instead of its exception, in the builder's words:
 * "Key '<key>' not found." for a key missing or of another type, "map::at"
 * without a raw_data data set, "Invalid array type requested." when its
 * samples are not int16. Empty when @p build completed.
 * @throws whatever else @p build throws (std::bad_alloc, std::system_error
 *         from the buffer pool's mutex, contract violations): those are not
 *         the read's fault.
 */
template <typename Build>
Refusal refusal_of(Build&& build) {
    // Only the builder's own exceptions: building does no I/O, and the only
    // lock it takes is the buffer pool's, whose failure (std::system_error,
    // itself a std::runtime_error) must not pass for a bad read.
    try {
        build();
        return std::nullopt;
    } catch (const std::out_of_range& refusal) {
        return std::string(refusal.what());
    } catch (const std::system_error&) {
        throw;
    } catch (const std::runtime_error& refusal) {
        // The data set's element-type check raises a plain std::runtime_error.
        return std::string(refusal.what());
    }
}

}  // namespace trellan
