#pragma once

// The test basecall server's side of the read exchange: it takes raw blocks
// and batches, calls each read when its last block arrives (read_calling.h)
// and hands the called reads back in the order they were completed.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ipc_tools/connection_info.h"
#include "ipc_tools/message.h"
#include "testing/read_calling.h"

namespace test_server {

/**
 * Per client (by the client id of its requests):
 * - PASS_FIRST_RAW_BLOCK / PASS_NEXT_RAW_BLOCK: RAW_BLOCK_ACCEPTED; a read
 *   is complete with its last block (index block_count - 1). A next block
 *   that does not continue a read of the same read and sub-read tag is
 *   answered BAD_REQUEST.
 * - PASS_READ_BATCH: BATCH_ACCEPTED; the batch completes as one unit.
 * - GET_FIRST_CALLED_BLOCK (value 1: with move tables): the oldest completed
 *   unit, as RETURN_FIRST_CALLED_BLOCK (block 0 of a read, which comes back
 *   in as many blocks as it was sent in) or RETURN_COMPLETED_BATCH;
 *   NONE_PENDING (value 0) when nothing is complete.
 * - GET_NEXT_CALLED_BLOCK (value: read tag): the read's next block as
 *   RETURN_NEXT_CALLED_BLOCK; BAD_REQUEST when none is waiting.
 * - NO_MORE_DATA: SUCCESS.
 * A client whose registration names barcode kits, an alignment index or a BED
 * file gets the matching results (read_calling.h).
 *
 * Used by the serving thread only.
 */
class ReadService {
public:
    /// The reply to @p request of a client registered with @p registration;
    /// none for a request this service does not answer.
    std::optional<ipc_tools::Message> reply_to(const ipc_tools::Message& request,
                                               const ipc_tools::ConnectionInfo& registration);

    /// Whether reply_to() answers requests of type @p type.
    static bool serves(ipc_tools::MessageType type);

    /// Drops every read of @p client_id, arriving, completed or being returned.
    void lose_reads(const std::string& client_id);

    /// The tag of a read held for @p client_id: the first read of the oldest
    /// completed unit, else the first still arriving; none when none is held.
    std::optional<uint32_t> held_read_tag(const std::string& client_id) const;

private:
    struct CompletedUnit {
        std::vector<CalledRead> reads;
        bool batch = false;
    };
    struct ReturningRead {
        CalledRead read;
        size_t next_block = 1;
        bool with_moves = false;
    };
    struct ClientReads {
        /// Reads whose last raw block has not arrived, by read and sub-read tag.
        std::map<std::pair<uint32_t, uint32_t>, ReceivedRead> arriving;
        std::deque<CompletedUnit> completed;
        /// Reads whose later called blocks have not been fetched, by read tag.
        std::map<uint32_t, ReturningRead> returning;
    };

    ipc_tools::Message take_raw_block(ClientReads& client, RecordedBlock&& block,
                                      const ipc_tools::ConnectionInfo& registration);
    ipc_tools::Message take_batch(ClientReads& client, std::vector<RecordedBlock>&& blocks,
                                  const ipc_tools::ConnectionInfo& registration);
    ipc_tools::Message return_first(ClientReads& client, bool with_moves);
    ipc_tools::Message return_next(ClientReads& client, uint32_t read_tag);

    std::map<std::string, ClientReads> m_clients;
};

}  // namespace test_server
