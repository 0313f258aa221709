/*
 * Answers the handshake and catalogue requests of the test basecall server from a ServerCatalogue
 * that it owns and updates. reply_to dispatches on the request type and returns nullopt for types
 * it does not handle, so the caller can route those elsewhere. CONNECT parses the client's
 * connection string and gives the client an id made of the prefix and a running count. It stores
 * the registration, which registration_of and is_registered look up later. LOAD_CONFIG and
 * LOAD_INDEX add the named entry to the catalogue, so later GET_CONFIGS and GET_INDICES replies
 * list it.
 */
#include "testing/handshake_service.h"

#include <algorithm>

#include "ipc_tools/connected_info.h"
#include "ipc_tools/query_code.h"

namespace test_server {

using ipc_tools::Message;
using ipc_tools::MessageType;

namespace {

Message simple_reply(MessageType type, const std::string& text = {}) {
    return Message(type, "", 0, text);
}

std::string request_text(const Message& request) {
    const auto* content = request.get_message_data()->content_as_SimpleRequestData();
    // The result is empty when the request carries no SimpleRequestData or that data has no text.
    return content != nullptr && content->text() != nullptr ? content->text()->str() : std::string();
}

}  // namespace

HandshakeService::HandshakeService(ServerCatalogue catalogue, std::string client_id_prefix)
        : m_catalogue(std::move(catalogue)), m_client_id_prefix(std::move(client_id_prefix)) {}

std::optional<Message> HandshakeService::reply_to(const Message& request) {
    switch (request.get_type()) {
        case MessageType::LOAD_CONFIG:
            offer_config(request_text(request));
            return simple_reply(MessageType::SUCCESS);
        case MessageType::LOAD_INDEX:
            offer_index(request_text(request));
            return simple_reply(MessageType::SUCCESS);
        case MessageType::LOAD_BED:
            return simple_reply(MessageType::SUCCESS);
        case MessageType::GET_CONFIGS:
        case MessageType::GET_INDICES:
            // Both request types get the same reply, listing configs and indices but no barcode
            // kits.
            return config_data_reply(m_catalogue.configs, m_catalogue.indices, {});
        case MessageType::GET_BARCODE_KITS:
            // Only the barcode kits, with empty config and index lists.
            return config_data_reply({}, {}, m_catalogue.barcode_kits);
        case MessageType::CONNECT:
            return connect(request_text(request));
        case MessageType::DISCONNECT:
            return simple_reply(MessageType::DISCONNECTED);
        case MessageType::GET_STATISTICS:
            return statistics_reply(m_catalogue.statistics);
        case MessageType::QUERY:
            switch (ipc_tools::get_query_code(request)) {
                case ipc_tools::QueryCode::internal_state:
                    return simple_reply(MessageType::RESPONSE, m_catalogue.internal_state);
                case ipc_tools::QueryCode::minimap_help_and_version:
                    return simple_reply(MessageType::RESPONSE, m_catalogue.aligner_help_and_version);
                default:
                    // Only the two query codes above have an answer; any other code gets
                    // REQUEST_FAILED.
                    return simple_reply(MessageType::REQUEST_FAILED, "Unknown query");
            }
        default:
            // Not a handshake request, so the caller must answer it some other way.
            return std::nullopt;
    }
}

const ipc_tools::ConnectionInfo& HandshakeService::registration_of(const std::string& client_uid) const {
    // Unknown ids get this one default ConnectionInfo, which lives for the whole program, so the
    // returned reference never dangles.
    static const ipc_tools::ConnectionInfo unregistered;
    const auto registration = m_registrations.find(client_uid);
    return registration != m_registrations.end() ? registration->second : unregistered;
}

bool HandshakeService::is_registered(const std::string& client_uid) const {
    return m_registrations.count(client_uid) != 0;
}

Message HandshakeService::connect(const std::string& connection_string) {
    std::string error;
    auto registration = ipc_tools::ConnectionInfo::parse(connection_string, error);
    if (!registration) {
        // A connection string that fails to parse gets the parser's message, and the client
        // counter is left unchanged.
        return simple_reply(MessageType::BAD_REQUEST, error);
    }
    ipc_tools::ConnectedInfo connected{m_catalogue.server_version, m_catalogue.minimap_version,
                                       m_client_id_prefix + std::to_string(++m_clients_connected)};
    // Each CONNECT takes a fresh number, so a client that connects again is registered under a new
    // id.
    m_registrations[connected.client_uid] = std::move(*registration);
    return simple_reply(MessageType::CONNECTED, connected.create_message_string());
}

void HandshakeService::offer_config(const std::string& config_name) {
    auto& configs = m_catalogue.configs;
    // A name already offered is not added twice, so loading the same config repeatedly leaves one
    // entry.
    const bool offered = std::any_of(configs.begin(), configs.end(),
                                     [&](const OfferedConfig& config) { return config.config_name == config_name; });
    if (!offered) {
        OfferedConfig config;
        config.config_name = config_name;
        configs.push_back(config);
    }
}

void HandshakeService::offer_index(const std::string& load_text) {
    // The path is the text before the first ":>", or the whole text when there is none; for
    // example, "ref.fa:>x" gives "ref.fa".
    const std::string path = load_text.substr(0, load_text.find(":>"));
    auto& indices = m_catalogue.indices;
    const bool offered = std::any_of(indices.begin(), indices.end(),
                                     [&](const OfferedIndex& index) { return index.index_file == path; });
    if (!offered) {
        // New indices get a made-up header naming one reference "ref" of length 1000, with the
        // path as its UR.
        indices.push_back({path, "@SQ\tSN:ref\tLN:1000\tUR:" + path + "\n"});
    }
}

}  // namespace test_server
