/*
 * Runs the client's side of the handshake with the server: prepare the socket, load the
 * basecalling configuration, then the alignment index and BED file when asked for, then send
 * CONNECT, moving the shared connection state through one status per step. Each step returns a
 * flag and, on failure, leaves its reason in m_error_state, which establish_server_connection
 * clears at the start of each attempt and the worker reads afterwards. Results taken from replies
 * (config details, alignment header, connected info) are stored under m_results_mutex, so other
 * threads may read them through the getters while the worker runs. Every request goes through the
 * one adapter, which is also handed to the caller on success.
 */
#include "trellan/connection_protocol.h"

#include <chrono>
#include <exception>

#include "common/logger.h"
#include "trellan/handshake_error_states.h"
#include "trellan/reply_text.h"

namespace trellan {

using ipc_tools::Message;
using ipc_tools::message_type_as_string;
using ipc_tools::MessageType;

namespace {

// Pause between two load requests answered LOADING; an interruption ends the pause early.
constexpr std::chrono::milliseconds load_retry_pause{500};

// Steady clock, so the file-load time limit does not move when the wall clock is changed.
int64_t steady_now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
}

// The public priorities high 0, medium 1 and low 2 travel reversed; other values
// keep their distance from 2. Computed wide so that no priority overflows.
uint32_t connect_request_value(int32_t priority) {
    // Priority 0 sends 2, 1 sends 1 and 2 sends 0; 3 and above pass unchanged, e.g. 5 sends 5, and
    // -1 sends 3. For INT32_MIN the result is 2147483650, which still fits uint32_t.
    const int64_t p = priority;
    return static_cast<uint32_t>(p < 3 ? 2 - p : p);
}

// Callers check the result, and the list they take from it, for null before use.
const zorvan_ipc::ConfigData* config_data_of(const Message& reply) {
    return reply.get_message_data()->content_as_ConfigData();
}

}  // namespace

// m_adapter is built from the member m_interruption, not from the parameter, which has been moved
// from by then; this needs m_interruption declared before m_adapter.
ConnectionProtocol::ConnectionProtocol(ClientConnectionState& connection_state, int64_t max_reply_size,
                                       std::shared_ptr<common::synchronisation::Flag> interruption)
        : m_connection_state(connection_state), m_interruption(std::move(interruption)),
          m_adapter(max_reply_size, m_interruption) {
    auto trace = create_trace("ConnectionProtocol");
}

// Read by each later prepare_connection, so a change takes effect at the next connection attempt.
void ConnectionProtocol::set_connection_params(const std::string& address, uint32_t timeout_ms) {
    auto trace = create_trace("set_connection_params");
    m_server_address = address;
    m_timeout_ms = timeout_ms;
    trace.message("port: " + address);
    trace.message("timeout: " + std::to_string(timeout_ms));
}

RequestBrokerAdapter* ConnectionProtocol::establish_server_connection(const ipc_tools::ConnectionInfo& request,
                                                                      uint32_t file_load_timeout_s) {
    auto trace = create_trace("establish_server_connection");
    m_request = request;
    m_file_load_timeout_s = file_load_timeout_s;
    // Cleared so that the failure of an earlier attempt is not reported for this one; each step
    // relies on it starting at no_error.
    m_error_state = ErrorState{};
    COMMON_LOG(common::logging::info) << "Connecting to server as '" << m_request.client_name << "'";

    // The steps run in order and the first false stops the rest, leaving the status at that step's
    // status and the reason in m_error_state. E.g. a config name missing from the GET_CONFIGS
    // reply leaves loading_config with basecall_config_unavailable.
    if (!(prepare_connection() && load_config() && load_alignment_index() && load_bed_file() && connect())) {
        return nullptr;
    }
    // Reached only after CONNECTED was parsed; connecting to connected is an allowed transition.
    m_connection_state.set_status(ClientStatus::connected);
    COMMON_LOG(common::logging::info) << "Connected to server as '" << m_request.client_name
                                      << "'. Connection id: " << get_connected_info().client_uid;
    // The adapter is a member, so this pointer stays valid as long as this protocol object lives.
    return &m_adapter;
}

interfaces::ConfigDetails ConnectionProtocol::get_config_details() const {
    std::lock_guard<std::mutex> lock(m_results_mutex);
    return m_config_details;
}

ipc_tools::ConnectedInfo ConnectionProtocol::get_connected_info() const {
    std::lock_guard<std::mutex> lock(m_results_mutex);
    return m_connected_info;
}

std::string ConnectionProtocol::get_alignment_file_header() const {
    std::lock_guard<std::mutex> lock(m_results_mutex);
    return m_alignment_file_header;
}

const ErrorState& ConnectionProtocol::error_state() const {
    return m_error_state;
}

// Sends through m_adapter directly, not send_request, so m_error_state is left untouched; failures
// are only traced and logged, never returned.
void ConnectionProtocol::disconnect_from_server() const {
    auto trace = create_trace("disconnect_from_server");
    const std::string client_uid = get_connected_info().client_uid;
    trace.message("sending DISCONNECT with ID: " + client_uid);

    Message request(MessageType::DISCONNECT, client_uid, 0, "");
    Message reply;
    if (!m_adapter.send_request(request, reply)) {
        const std::string error_text = to_string(m_adapter.error_state());
        trace.message(error_text);
        COMMON_LOG(common::logging::warning) << "Error disconnecting from server: " << error_text;
        return;
    }
    const std::string reply_name = message_type_as_string(reply.get_type());
    trace.message("reply type: " + reply_name);
    // A reply of another type is logged at info level only; the disconnect is not retried.
    if (reply.get_type() != MessageType::DISCONNECTED) {
        COMMON_LOG(common::logging::info) << "Could not disconnect from basecall server, invalid reply: " << reply_name;
    }
}

bool ConnectionProtocol::prepare_connection() {
    auto trace = create_trace("prepare_connection");
    // The status moves before the work, so observers see the step under way even when it fails at
    // once.
    m_connection_state.set_status(ClientStatus::preparing_connection);
    if (!m_adapter.prepare_connection(m_server_address, m_timeout_ms)) {
        m_error_state = m_adapter.error_state();
        return false;
    }
    return true;
}

bool ConnectionProtocol::load_config() {
    auto trace = create_trace("load_config");
    m_connection_state.set_status(ClientStatus::loading_config);
    // The details are fetched only once the server has reported the load complete.
    return load_file_on_server(MessageType::LOAD_CONFIG, m_request.config) && retrieve_config_details(m_request.config);
}

bool ConnectionProtocol::load_alignment_index() {
    auto trace = create_trace("load_alignment_index");
    m_connection_state.set_status(ClientStatus::loading_alignment_index);
    // With no index requested the status still passes through loading_alignment_index, since
    // loading_config may be followed only by loading_alignment_index, preparing_connection,
    // disconnected or error.
    if (m_request.align_ref.empty()) {
        return true;
    }
    std::string index_text = m_request.align_ref;
    if (!m_request.minimap_opt_string.empty()) {
        // E.g. align_ref "ref.mmi" with options "-k 15" sends "ref.mmi:>minimap_opt_string=-k 15".
        index_text += ":>minimap_opt_string=" + m_request.minimap_opt_string;
    }
    // Building the connection string also refuses values that would smuggle
    // pairs into the index text, before it is sent.
    std::string connection_string;
    if (!build_connection_string(connection_string)) {
        return false;
    }
    trace.message("config string: " + connection_string);
    // The header is looked up by align_ref alone, without the options suffix that was sent.
    return load_file_on_server(MessageType::LOAD_INDEX, index_text) &&
           retrieve_alignment_file_header(m_request.align_ref);
}

bool ConnectionProtocol::load_bed_file() {
    auto trace = create_trace("load_bed_file");
    m_connection_state.set_status(ClientStatus::loading_bed_file);
    // As with the index, the status is set even with no BED file, since connecting may follow only
    // loading_bed_file.
    if (m_request.bed_file.empty()) {
        return true;
    }
    return load_file_on_server(MessageType::LOAD_BED, m_request.bed_file);
}

bool ConnectionProtocol::connect() {
    auto trace = create_trace("connect");
    m_connection_state.set_status(ClientStatus::connecting);
    std::string connection_string;
    if (!build_connection_string(connection_string)) {
        return false;
    }
    trace.message("config string: " + connection_string);

    // The identifier field is empty: the client has none yet, and it comes from the CONNECTED
    // reply.
    Message request(MessageType::CONNECT, "", connect_request_value(m_request.priority), connection_string);
    Message reply;
    if (!send_request(request, reply)) {
        return false;
    }
    if (reply.get_type() != MessageType::CONNECTED) {
        // Any other reply type becomes an error state built from that type and the request.
        m_error_state = create_connect_error_state(reply.get_type(), m_request);
        return false;
    }

    const std::string connected_text = simple_reply_text(reply);
    trace.message(connected_text);
    const auto connected_info = ipc_tools::ConnectedInfo::parse(connected_text);
    // Every later request of the connection carries the identifier, so a
    // reply without one is as unusable as one that cannot be parsed.
    if (!connected_info || connected_info->client_uid.empty()) {
        m_error_state = {ConnectionError::bad_reply, "Could not parse CONNECTED message data"};
        return false;
    }
    {
        std::lock_guard<std::mutex> lock(m_results_mutex);
        // Copied under the results mutex, as other threads read it through get_connected_info.
        m_connected_info = *connected_info;
    }
    trace.message("Connected. id: " + connected_info->client_uid);
    trace.message("server version: " + connected_info->server_version);
    trace.message("server minimap version: " + connected_info->minimap_version);
    return true;
}

bool ConnectionProtocol::load_file_on_server(MessageType request_type, const std::string& text) {
    auto trace = create_trace("load_file_on_server");
    trace.message(text);
    const int64_t start_ns = steady_now_ns();
    // Widened before multiplying so a large limit cannot overflow 32 bits, e.g. 5000000 s gives
    // 5000000000 ms.
    const uint64_t limit_ms = static_cast<uint64_t>(m_file_load_timeout_s) * 1000;
    while (true) {
        const bool loaded = try_load_on_server(request_type, text);
        // Success, or an error code set by try_load_on_server or send_request, ends the loop; only
        // false with no error, meaning LOADING, leads to another try.
        if (loaded || m_error_state.code != ConnectionError::no_error) {
            return loaded;
        }
        // Whole milliseconds of each reading, so two readings within the same
        // millisecond count as no time at all.
        const int64_t elapsed_ms = steady_now_ns() / 1'000'000 - start_ns / 1'000'000;
        // Strictly greater: with a 30 s limit a reading of exactly 30000 ms still pauses and tries
        // again, and with a limit of 0 a try within the first millisecond is followed by another.
        if (static_cast<uint64_t>(elapsed_ms) > limit_ms) {
            break;
        }
        // Cut short by an interruption, whose next try then fails at once.
        m_interruption->wait_for(load_retry_pause);
    }
    trace.message("timeout");
    // Only the time-out reaches here; the message names the request type, the file text and the
    // limit in seconds.
    m_error_state = {ConnectionError::file_load_timeout,
                     "Server did not process load request '" + message_type_as_string(request_type) + "' for file " +
                             text + " within the " + std::to_string(m_file_load_timeout_s) +
                             "s timeout. Try increasing server_file_load_timeout"};
    return false;
}

bool ConnectionProtocol::try_load_on_server(MessageType request_type, const std::string& text) {
    auto trace = create_trace("try_load_on_server");
    Message request(request_type, "", 0, text);
    Message reply;
    if (!send_request(request, reply)) {
        return false;
    }
    const MessageType reply_type = reply.get_type();
    trace.message(message_type_as_string(reply_type));
    // SUCCESS and LOADING leave m_error_state at no_error, which is how load_file_on_server tells
    // a pending load from a failure.
    switch (reply_type) {
        case MessageType::SUCCESS:
            return true;
        case MessageType::LOADING:
            return false;
        case MessageType::INVALID_ALIGNER_OPTIONS:
        case MessageType::REQUEST_FAILED:
            m_error_state = create_load_request_error_state(request_type, reply_type, simple_reply_text(reply));
            break;
        default:
            m_error_state = {ConnectionError::invalid_response,
                             "Error. Load request '" + message_type_as_string(request_type) +
                                     "' received an invalid reply type: " + message_type_as_string(reply_type)};
            break;
    }
    trace.message(to_string(m_error_state));
    return false;
}

bool ConnectionProtocol::retrieve_config_details(const std::string& config_name) {
    auto trace = create_trace("retrieve_config_details");
    trace.message(config_name);
    Message request(MessageType::GET_CONFIGS, "", 0, "");
    Message reply;
    if (!send_request(request, reply)) {
        return false;
    }
    if (reply.get_type() != MessageType::RETURN_CONFIGS) {
        m_error_state = {ConnectionError::invalid_response, "Could not get details from server (invalid reply type). " +
                                                                    message_type_as_string(reply.get_type())};
        return false;
    }
    const auto* config_data = config_data_of(reply);
    const auto* configs = config_data != nullptr ? config_data->configs() : nullptr;
    if (configs != nullptr) {
        for (const auto* config : *configs) {
            const std::string name = config->config_name() != nullptr ? config->config_name()->str() : std::string();
            // Matched by exact name, and the first match wins; a config without a name compares as
            // the empty string.
            if (name != config_name) {
                continue;
            }
            std::lock_guard<std::mutex> lock(m_results_mutex);
            m_config_details.config_name = config_name;
            m_config_details.model_stride = config->model_stride();
            m_config_details.model_type = config->model_type() != nullptr ? config->model_type()->str() : "";
            m_config_details.model_version_id =
                    config->model_version_id() != nullptr ? config->model_version_id()->str() : "";
            m_config_details.duplex = config->duplex();
            return true;
        }
    }
    m_error_state = {ConnectionError::basecall_config_unavailable,
                     "could not retrieve details for config from server: " + config_name};
    return false;
}

bool ConnectionProtocol::retrieve_alignment_file_header(const std::string& index_path) {
    auto trace = create_trace("retrieve_alignment_file_header");
    Message request(MessageType::GET_INDICES, "", 0, "");
    Message reply;
    if (!send_request(request, reply)) {
        return false;
    }
    // Indices come back in a RETURN_CONFIGS reply too, in its alignment_indices list.
    if (reply.get_type() != MessageType::RETURN_CONFIGS) {
        m_error_state = {ConnectionError::invalid_response,
                         "Could not get alignment indices from server (invalid reply type). " +
                                 message_type_as_string(reply.get_type())};
        return false;
    }
    const auto* config_data = config_data_of(reply);
    const auto* indices = config_data != nullptr ? config_data->alignment_indices() : nullptr;
    if (indices != nullptr) {
        for (const auto* index : *indices) {
            // Matched against the full index path; an entry without a file name is skipped, and a
            // matching entry without a header stores an empty header.
            if (index->index_file() == nullptr || index->index_file()->str() != index_path) {
                continue;
            }
            std::lock_guard<std::mutex> lock(m_results_mutex);
            m_alignment_file_header = index->sam_header() != nullptr ? index->sam_header()->str() : "";
            return true;
        }
    }
    m_error_state = {ConnectionError::align_index_unavailable,
                     "Could not retrieve alignment file header for: " + index_path};
    return false;
}

bool ConnectionProtocol::build_connection_string(std::string& connection_string) {
    // A path that cannot be made canonical, or a value that cannot be carried
    // in pair notation, ends the handshake like any other failed step: an
    // exception must not leave the worker thread.
    try {
        connection_string = m_request.build_connection_string();
        return true;
    } catch (const std::exception& e) {
        m_error_state = {ConnectionError::failed, e.what()};
        return false;
    }
}

// Copies the adapter's reason into m_error_state, so every step that sends through here reports
// transport failures the same way.
bool ConnectionProtocol::send_request(Message& request, Message& reply) {
    if (!m_adapter.send_request(request, reply)) {
        m_error_state = m_adapter.error_state();
        return false;
    }
    return true;
}

}  // namespace trellan
