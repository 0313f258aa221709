#pragma once

/**
 * @file connection_protocol.h
 * @brief The connection handshake with the basecall server.
 *
 * A handshake is, in order, each step setting the client's status first:
 * - `preparing_connection`: fresh socket, HEARTBEAT_PING from client "0";
 * - `loading_config`: LOAD_CONFIG with the configuration name, then
 *   GET_CONFIGS for its details;
 * - `loading_alignment_index`: with an index, LOAD_INDEX ("<path>" or
 *   "<path>:>minimap_opt_string=<options>"), then GET_INDICES for its SAM header;
 * - `loading_bed_file`: with a BED file, LOAD_BED with its path;
 * - `connecting`: CONNECT with the connection string, valued by priority
 *   (2 - p below 3, else p); CONNECTED gives the client identifier;
 * and `connected` once all succeeded. The first failure ends it; a LOAD reply
 * LOADING is retried every 500 ms up to the file-load time-out.
 */

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "common/synchronisation.h"
#include "common/trace.h"
#include "trellan/abstract_connection_protocol.h"
#include "trellan/client_connection_state.h"

namespace trellan {

class ConnectionProtocol final : public AbstractConnectionProtocol,
                                 private common::diagnostics::tracing::TraceDomain<ConnectionProtocol> {
public:
    /** Statuses of each step go to @p connection_state, which must outlive the
     *  protocol; the connection takes reply frames of at most
     *  @p max_reply_size bytes (reply_size_limit.h). Once @p interruption is
     *  signalled, no request is sent and no reply waited for any more (the
     *  step fails with `timed_out`), and a LOAD retry stops pausing. */
    explicit ConnectionProtocol(ClientConnectionState& connection_state,
                                int64_t max_reply_size = ipc_tools::RequestBroker::ANY_REPLY_SIZE,
                                std::shared_ptr<common::synchronisation::Flag> interruption =
                                        std::make_shared<common::synchronisation::Flag>());

    ConnectionProtocol(const ConnectionProtocol&) = delete;
    ConnectionProtocol& operator=(const ConnectionProtocol&) = delete;

    void set_connection_params(const std::string& address, uint32_t timeout_ms) override;
    RequestBrokerAdapter* establish_server_connection(const ipc_tools::ConnectionInfo& request,
                                                      uint32_t file_load_timeout_s) override;
    interfaces::ConfigDetails get_config_details() const override;
    ipc_tools::ConnectedInfo get_connected_info() const override;
    std::string get_alignment_file_header() const override;
    const ErrorState& error_state() const override;
    void disconnect_from_server() const override;

private:
    bool prepare_connection();
    bool load_config();
    bool load_alignment_index();
    bool load_bed_file();
    bool connect();

    bool load_file_on_server(ipc_tools::MessageType request_type, const std::string& text);
    bool try_load_on_server(ipc_tools::MessageType request_type, const std::string& text);
    bool retrieve_config_details(const std::string& config_name);
    bool retrieve_alignment_file_header(const std::string& index_path);

    /** The connection string of the stored request, its paths made canonical. */
    bool build_connection_string(std::string& connection_string);
    /** One request through the adapter; a failure copies the adapter's error state. */
    bool send_request(ipc_tools::Message& request, ipc_tools::Message& reply);

    ClientConnectionState& m_connection_state;
    const std::shared_ptr<common::synchronisation::Flag> m_interruption;
    ErrorState m_error_state;
    // Sending does not change the protocol; only the adapter's own error state
    // records the outcome, so the const disconnect may use it.
    mutable RequestBrokerAdapter m_adapter;
    std::string m_server_address;
    uint32_t m_timeout_ms = 0;

    // Guards the handshake results, which other threads copy while a
    // reconnection rewrites them. Never held while a request is sent.
    mutable std::mutex m_results_mutex;
    interfaces::ConfigDetails m_config_details;
    ipc_tools::ConnectedInfo m_connected_info;
    std::string m_alignment_file_header;

    ipc_tools::ConnectionInfo m_request;
    uint32_t m_file_load_timeout_s = 0;
};

}  // namespace trellan
