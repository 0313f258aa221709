#pragma once

/**
 * @file abstract_connection_protocol.h
 * @brief The engine client's interface to the connection handshake.
 */

#include <cstdint>
#include <string>

#include "interfaces/config_details.h"
#include "ipc_tools/connected_info.h"
#include "ipc_tools/connection_info.h"
#include "trellan/client_status.h"
#include "trellan/request_broker_adapter.h"

namespace trellan {

/**
 * Opens and closes one engine client's connections to the server.
 *
 * set_connection_params() runs before the worker starts; the handshake and
 * disconnect_from_server() run on the worker thread. The three result getters
 * may be called from any thread at any time: each returns a copy of the value
 * as one handshake wrote it, never one being rewritten by a reconnection.
 */
class AbstractConnectionProtocol {
public:
    virtual ~AbstractConnectionProtocol() = default;

    /** The server address (any form the request broker accepts) and the reply
     *  time-out of one poll in milliseconds. */
    virtual void set_connection_params(const std::string& address, uint32_t timeout_ms) = 0;

    /** Runs a full handshake for @p request; LOAD requests are retried while
     *  the server is loading, for up to @p file_load_timeout_s seconds.
     *  @returns the adapter of the new connection (valid as long as the
     *           protocol), or null with the reason in error_state(). */
    virtual RequestBrokerAdapter* establish_server_connection(const ipc_tools::ConnectionInfo& request,
                                                              uint32_t file_load_timeout_s) = 0;

    /** The basecalling configuration the server reported. */
    virtual interfaces::ConfigDetails get_config_details() const = 0;
    /** What the server answered to CONNECT. */
    virtual ipc_tools::ConnectedInfo get_connected_info() const = 0;
    /** The SAM header of the alignment index; empty without an index. */
    virtual std::string get_alignment_file_header() const = 0;

    /** Why the last handshake failed; `no_error` after a successful one.
     *  Worker thread only. */
    virtual const ErrorState& error_state() const = 0;

    /** Sends DISCONNECT for the current connection; failures are logged, not returned. */
    virtual void disconnect_from_server() const = 0;
};

}  // namespace trellan
