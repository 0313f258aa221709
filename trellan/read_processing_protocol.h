#pragma once

/**
 * @file read_processing_protocol.h
 * @brief The read exchange: one loop that pushes queued send units to the
 *        server and pulls called reads back into the read buffer.
 *
 * Each pass of process_reads():
 * 1. ends when stop() has been called;
 * 2. sends a heartbeat ping when no request went out for a second;
 * 3. with nothing queued or in flight, waits up to 1 ms for a unit to be
 *    queued and starts again; else
 * 4. pushes the front send unit (when one is queued), asks the server for one
 *    called result (when reads are in flight), and sends NO_MORE_DATA once
 *    when set_no_more_data() has been called and nothing is left to send.
 *
 * Replies and how they end the exchange:
 *
 * | request                  | reply                        | outcome                                              |
 * |--------------------------|------------------------------|------------------------------------------------------|
 * | first block of a unit    | NOT_READY                    | unit stays queued; offered again on a later pass     |
 * | later block of a unit    | NOT_READY                    | `bad_reply`                                          |
 * | any block                | not the unit's ACCEPTED kind | `invalid_response`                                   |
 * | GET_FIRST_CALLED_BLOCK   | NONE_PENDING, value 1        | the reads in flight were lost: returned uncalled     |
 * | GET_FIRST_CALLED_BLOCK   | RETURN_FIRST_CALLED_BLOCK    | the read (or sub-read) is unpacked and completed     |
 * | GET_FIRST_CALLED_BLOCK   | RETURN_COMPLETED_BATCH       | every block unpacked, then all completed together    |
 * | GET_FIRST_CALLED_BLOCK   | anything else                | `invalid_response`                                   |
 *
 * A completed batch is checked, and the later blocks of its reads fetched, as
 * soon as it arrives; its records are written and completed while the next
 * request is on the wire, so that the server works meanwhile. Nothing that
 * depends on them waits: the count of reads in flight, the next reply and the
 * end of the exchange each complete a waiting batch first, and the requests
 * and their order are those of completing it at once.
 *
 * A batch reply of the wrong batch type, or one whose blocks fail to unpack,
 * ends with `invalid_response` "Failed to pull from server, incorrectly formed
 * read batch." (a time-out while fetching a read's later blocks stays
 * `timed_out`, so that the engine reconnects); one without a block vector, or
 * naming a read twice, ends with `bad_reply`. A failed request ends with the
 * adapter's error state.
 */

#include <atomic>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "common/trace.h"
#include "interfaces/read_holder.h"
#include "ipc_tools/message.h"
#include "ipc_tools/zorvan_ipc_generated.h"
#include "trellan/abstract_read_processing_protocol.h"
#include "trellan/called_read_unpacking.h"
#include "trellan/read_buffer.h"
#include "trellan/request_broker_adapter.h"

namespace trellan {

class ReadProcessingProtocol final : public AbstractReadProcessingProtocol,
                                     private common::diagnostics::tracing::TraceDomain<ReadProcessingProtocol> {
public:
    ReadProcessingProtocol();
    ~ReadProcessingProtocol() override;

    ReadProcessingProtocol(const ReadProcessingProtocol&) = delete;
    ReadProcessingProtocol& operator=(const ReadProcessingProtocol&) = delete;
    ReadProcessingProtocol(ReadProcessingProtocol&&) = delete;
    ReadProcessingProtocol& operator=(ReadProcessingProtocol&&) = delete;

    /** Contracts: a connection identifier has been set, and both pointers are not null. */
    ErrorState process_reads(ReadBuffer* read_buffer, RequestBrokerAdapter* request_broker) override;
    void stop() override;
    void set_connection_id(std::string connection_id) override;
    void set_enable_moves(bool enable_moves) override;
    void set_no_more_data() override;

    /** Whether stop() has not been called. */
    bool keep_alive() const;

    /** Sends NO_MORE_DATA; the reply's type is not looked at. */
    bool send_no_more_data(RequestBrokerAdapter* request_broker);
    /** Sends the front send unit. Contract: a unit is queued. */
    bool push_into_server(RequestBrokerAdapter* request_broker);
    /** Asks the server for one called result and completes what it returns. */
    bool pull_from_server(RequestBrokerAdapter* request_broker);
    /** Writes the called read of @p block into its record in flight, fetching
     *  its later blocks first (called_read_unpacking.h, called_block_fetch.h);
     *  null after setting the error state. */
    interfaces::ReadHolder* process_read_message(RequestBrokerAdapter* request_broker,
                                                 const zorvan_ipc::ReadBlockData* block);

private:
    using BatchBlocks = flatbuffers::Vector<flatbuffers::Offset<zorvan_ipc::ReadBlockData>>;
    // A read of the last completed batch: checked, every block fetched, and
    // its record, once written.
    struct BatchRead {
        CalledRead read;
        interfaces::ReadHolder* record;
    };

    bool stop_requested() const;
    bool copy_adapter_error(const RequestBrokerAdapter& request_broker);
    bool fail(ConnectionError code, const std::string& message);
    bool pull_completed_batch(RequestBrokerAdapter* request_broker, const zorvan_ipc::ReadBatchData* batch);
    static std::pair<uint32_t, uint32_t> first_repeated_tags(const BatchBlocks& blocks);
    /** The checks of @p read and the fetching of its later blocks. */
    bool receive_called_read(RequestBrokerAdapter& request_broker, CalledRead& read);

    /** @name The last completed batch
     * Its reads are written and completed while the next request is on the
     * wire (the server works on it meanwhile), or before anything that
     * depends on them: the count of reads in flight, the next reply, the end
     * of the exchange. The requests and their order are those of writing
     * them at once. */
    ///@{
    bool send_request(RequestBrokerAdapter& request_broker, ipc_tools::Message& request, ipc_tools::Message& reply);
    uint64_t num_reads_in_flight();
    void write_called_batch();
    void complete_called_batch();
    void discard_called_batch();
    ///@}

    ErrorState m_error_state;
    ReadBuffer* m_read_buffer = nullptr;
    bool m_enable_moves = false;
    std::string m_connection_id;
    mutable std::mutex m_mutex;
    bool m_stop = false;
    std::atomic<bool> m_no_more_data{false};
    std::atomic<bool> m_no_more_data_sent{false};

    ipc_tools::Message m_batch_reply;
    std::vector<BatchRead> m_batch_reads;
    // Kept between batches for their storage.
    std::vector<std::pair<uint32_t, uint32_t>> m_batch_tags;
    std::vector<interfaces::ReadHolder*> m_batch_records;
};

}  // namespace trellan
