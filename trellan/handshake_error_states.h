#pragma once

/**
 * @file handshake_error_states.h
 * @brief The error states of requests the server refuses during the handshake.
 */

#include <string>

#include "ipc_tools/connection_info.h"
#include "ipc_tools/message_type.h"
#include "trellan/client_status.h"

namespace trellan {

/**
 * A LOAD request refused with @p reply_type (INVALID_ALIGNER_OPTIONS or
 * REQUEST_FAILED): @p message unchanged, with the code
 * - LOAD_INDEX: `invalid_aligner_options` for INVALID_ALIGNER_OPTIONS, else
 *   `align_index_unavailable`;
 * - LOAD_BED: `bed_file_unavailable`;
 * - LOAD_CONFIG: `basecall_config_unavailable`;
 * - any other request: `failed`.
 */
ErrorState create_load_request_error_state(ipc_tools::MessageType request_type, ipc_tools::MessageType reply_type,
                                           const std::string& message);

/**
 * A CONNECT answered with @p reply_type instead of CONNECTED. INVALID_CONFIG,
 * INVALID_BARCODE_KIT, INVALID_INDEX and INVALID_BED name the refused part of
 * @p request in double quotes, for example
 * "Could not register on server (connection refused due to unsupported barcoding kit \"kitA\")."
 * with `barcode_kit_unavailable`; any other reply is `invalid_response`
 * "Could not register on server (invalid response).".
 */
ErrorState create_connect_error_state(ipc_tools::MessageType reply_type, const ipc_tools::ConnectionInfo& request);

}  // namespace trellan
