#pragma once

/**
 * @file reply_size_limit.h
 * @brief The largest reply frame the engine takes from the server.
 *
 * Without a limit a server could make the client allocate any amount for one
 * frame. A called reply is bounded by what the client sent, so the limit
 * follows the client's block size, with room to spare so that no reply a
 * server legitimately sends is refused:
 *
 * - Per sample of a block (or of a batch, which holds at most one block size
 *   of samples), a called block carries at most one base, since a model
 *   advances at least one sample per base: its sequence and quality letters,
 *   a move byte, a probability byte per modification channel, its share of
 *   alignment records (each repeats the sequence and qualities), and, should
 *   a server echo them, the two bytes of the sample itself. 64 bytes per
 *   sample covers 32 modification channels and a dozen alignments.
 * - Per read, the first called block also carries results of the whole read
 *   whatever the block size: its alignment records, metadata and barcoding.
 *   64 MiB covers the alignment records of reads of tens of millions of bases.
 *
 * A larger frame is refused by ZeroMQ as it arrives and ends the exchange as
 * an unanswered request would (`timed_out`), so the engine reconnects and
 * resends the reads in flight as after any lost reply.
 */

#include <cstdint>
#include <limits>

namespace trellan {

/** Bytes a reply may carry per sample of the block size. */
constexpr uint64_t REPLY_BYTES_PER_BLOCK_SAMPLE = 64;
/** Bytes a reply may carry beyond that, for the results of a whole read. */
constexpr uint64_t REPLY_BYTES_PER_READ = uint64_t{64} << 20;

/** The largest reply frame, in bytes, for blocks of @p block_size samples;
 *  at most the largest int64 ZeroMQ takes, which is no limit in practice. */
constexpr int64_t max_reply_size(uint64_t block_size) {
    constexpr auto largest = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
    if (block_size > (largest - REPLY_BYTES_PER_READ) / REPLY_BYTES_PER_BLOCK_SAMPLE) {
        return std::numeric_limits<int64_t>::max();
    }
    return static_cast<int64_t>(REPLY_BYTES_PER_READ + REPLY_BYTES_PER_BLOCK_SAMPLE * block_size);
}

}  // namespace trellan
