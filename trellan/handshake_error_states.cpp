/*
 * Turns a refused handshake request into the error state the client reports. A LOAD refusal keeps
 * the server's message and takes its code from the request type, while a CONNECT refusal gets a
 * fixed text built here from the request's own fields.
 */
#include "trellan/handshake_error_states.h"

namespace trellan {

using ipc_tools::MessageType;

ErrorState create_load_request_error_state(MessageType request_type, MessageType reply_type,
                                           const std::string& message) {
    switch (request_type) {
        case MessageType::LOAD_INDEX:
            // Only INVALID_ALIGNER_OPTIONS selects invalid_aligner_options; REQUEST_FAILED or any
            // other reply to LOAD_INDEX gives align_index_unavailable.
            return {reply_type == MessageType::INVALID_ALIGNER_OPTIONS ? ConnectionError::invalid_aligner_options
                                                                       : ConnectionError::align_index_unavailable,
                    message};
        case MessageType::LOAD_BED:
            return {ConnectionError::bed_file_unavailable, message};
        case MessageType::LOAD_CONFIG:
            return {ConnectionError::basecall_config_unavailable, message};
        default:
            return {ConnectionError::failed, message};
    }
}

namespace {

// The prefix is expected to stop just before the opening quote; the refused value is appended
// unescaped, followed by the closing quote, parenthesis and full stop.
ErrorState refusal(ConnectionError code, const std::string& prefix, const std::string& refused) {
    return {code, prefix + "\"" + refused + "\")."};
}

}  // namespace

ErrorState create_connect_error_state(MessageType reply_type, const ipc_tools::ConnectionInfo& request) {
    switch (reply_type) {
        case MessageType::INVALID_CONFIG:
            return refusal(ConnectionError::basecall_config_unavailable,
                           "Could not register on server (connection refused, the requested basecall config is not "
                           "currently loaded ",
                           request.config);
        case MessageType::INVALID_BARCODE_KIT:
            return refusal(ConnectionError::barcode_kit_unavailable,
                           "Could not register on server (connection refused due to unsupported barcoding kit ",
                           request.barcode_kits);
        case MessageType::INVALID_INDEX:
            // Both parts are joined with a bar, so align_ref ref.mmi with options -k 15 ends the
            // text with "ref.mmi|-k 15"), and empty options leave a trailing bar.
            return refusal(ConnectionError::align_index_unavailable,
                           "Could not register on server (connection refused due to unsupported alignment "
                           "index|options combination ",
                           request.align_ref + "|" + request.minimap_opt_string);
        case MessageType::INVALID_BED:
            return refusal(ConnectionError::bed_file_unavailable,
                           "Could not register on server (connection refused, the requested bed file is not "
                           "currently loaded ",
                           request.bed_file);
        // Any other reply, CONNECTED included, gets this fixed text, which names no part of the
        // request.
        default:
            return {ConnectionError::invalid_response, "Could not register on server (invalid response)."};
    }
}

}  // namespace trellan
