#pragma once

/**
 * @file abstract_read_processing_protocol.h
 * @brief The engine client's interface to the read exchange.
 */

#include <string>

#include "trellan/client_status.h"

namespace trellan {

class ReadBuffer;
class RequestBrokerAdapter;

/**
 * Streams the reads of a read buffer to the server over one open connection
 * and pulls the called reads back.
 *
 * process_reads(), set_connection_id() and set_enable_moves() run on the
 * engine's worker thread (set_enable_moves() before it starts); stop() and
 * set_no_more_data() may be called from any thread while an exchange runs.
 */
class AbstractReadProcessingProtocol {
public:
    virtual ~AbstractReadProcessingProtocol() = default;

    /**
     * Exchanges reads until stop() is called or a request fails.
     * @param read_buffer the buffer whose reads are sent and completed; must
     *        outlive the call
     * @param request_broker the adapter of the open connection
     * @returns why the exchange ended: `no_error` when it was stopped, else
     *          the failure (`timed_out` asks the caller to reconnect)
     */
    virtual ErrorState process_reads(ReadBuffer* read_buffer, RequestBrokerAdapter* request_broker) = 0;

    /** Ends the running exchange at the start of its next pass, and every
     *  later one at once. Cannot be undone. */
    virtual void stop() = 0;

    /** The client identifier that every request of the connection carries. */
    virtual void set_connection_id(std::string connection_id) = 0;

    /** Whether called reads are to carry their move table. */
    virtual void set_enable_moves(bool enable_moves) = 0;

    /** No more reads will come: the server is told once nothing is left to
     *  send, on the current connection and again on each new one. */
    virtual void set_no_more_data() = 0;
};

}  // namespace trellan
