#pragma once

// The test basecall server's normal answers to the handshake (loads, details,
// CONNECT, DISCONNECT) and to the one-shot queries, from its catalogue.

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "ipc_tools/connection_info.h"
#include "ipc_tools/message.h"
#include "testing/server_catalogue.h"

namespace test_server {

/**
 * - LOAD_CONFIG, LOAD_INDEX, LOAD_BED: SUCCESS; a loaded configuration (named
 *   by the text) and index (the text up to ":>") are offered from then on, the
 *   index with the SAM header "@SQ\tSN:ref\tLN:1000\tUR:<path>\n".
 * - GET_CONFIGS, GET_INDICES: RETURN_CONFIGS with the configurations and
 *   indices offered; GET_BARCODE_KITS: RETURN_CONFIGS with the kits.
 * - CONNECT: the connection string read with ipc_tools::ConnectionInfo::parse
 *   and kept as the client's registration; CONNECTED with client_uid
 *   "<prefix><n>" (by default "client-<n>", n counting from 1) and the
 *   catalogue's versions, or
 *   BAD_REQUEST with the parse error; DISCONNECT: DISCONNECTED.
 * - GET_STATISTICS: RETURN_STATISTICS; QUERY 1: RESPONSE with the internal
 *   state; QUERY 2: RESPONSE with the aligner text; other queries:
 *   REQUEST_FAILED.
 *
 * Used by the serving thread only.
 */
class HandshakeService {
public:
    explicit HandshakeService(ServerCatalogue catalogue = {}, std::string client_id_prefix = "client-");

    /// The reply to @p request; none for a request this service does not answer.
    std::optional<ipc_tools::Message> reply_to(const ipc_tools::Message& request);

    /// What @p client_uid registered with; a default registration for a client
    /// that never connected.
    const ipc_tools::ConnectionInfo& registration_of(const std::string& client_uid) const;
    /// Whether CONNECT handed out @p client_uid.
    bool is_registered(const std::string& client_uid) const;

private:
    void offer_config(const std::string& config_name);
    void offer_index(const std::string& load_text);
    ipc_tools::Message connect(const std::string& connection_string);

    ServerCatalogue m_catalogue;
    std::string m_client_id_prefix;
    uint32_t m_clients_connected = 0;
    std::map<std::string, ipc_tools::ConnectionInfo> m_registrations;
};

}  // namespace test_server
