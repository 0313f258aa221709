#pragma once

// The QUERY request and the code it carries.

#include <cstdint>
#include <string>

#include "ipc_tools/message.h"

namespace ipc_tools {

/// The value of a QUERY request.
enum class QueryCode : uint32_t {
    undefined = 0,                 ///< not a query; refused by create_query_request
    internal_state = 1,            ///< the server's internal state as JSON text
    minimap_help_and_version = 2,  ///< the aligner's help text and version
    unknown = 3,                   ///< any received value above 2
};

/// A QUERY request for @p query_code. @p query_code must not be `undefined` (contract).
Message create_query_request(QueryCode query_code, const std::string& client_id);

/// The code of a QUERY request: `undefined` when absent, `unknown` above 3.
/// @p message must be a QUERY (contract).
QueryCode get_query_code(const Message& message);

}  // namespace ipc_tools
