/*
 * Builds QUERY requests and reads back their code, which travels in the value field of a simple
 * request.
 */
#include "ipc_tools/query_code.h"

#include "common/contract.h"

namespace ipc_tools {

Message create_query_request(QueryCode query_code, const std::string& client_id) {
    CONTRACT_CHECK(query_code != QueryCode::undefined,
                   "The query code for a QUERY request message may not be undefined");
    // The empty text is left out of the buffer by the simple constructor.
    return Message(MessageType::QUERY, client_id, static_cast<uint32_t>(query_code), "");
}

QueryCode get_query_code(const Message& message) {
    // Named so that a violation report shows the condition as written in the protocol's terms.
    constexpr auto QUERY = MessageType::QUERY;
    CONTRACT_CHECK(message.get_type() == QUERY, "Can only extract query code from a QUERY message");
    const uint32_t value = message.get_message_data()->content_as_SimpleRequestData()->value();
    // Values 0 to 3 map to their own codes, and anything larger collapses to unknown; for example,
    // 7 becomes unknown.
    if (value > static_cast<uint32_t>(QueryCode::unknown)) {
        return QueryCode::unknown;
    }
    return static_cast<QueryCode>(value);
}

}  // namespace ipc_tools
