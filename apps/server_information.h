#pragma once

/**
 * @file server_information.h
 * @brief Internal to libtrellan: the "ServerInformation" member of a server's
 *        internal-state JSON, written out again as compact JSON.
 */

#include <string>

namespace apps::server_query {

/**
 * The value of the first "ServerInformation" member of the JSON object
 * @p internal_state (strict JSON), as compact JSON text: no blanks or line
 * breaks between tokens, members in their order in @p internal_state.
 *
 * The text comes from the server: it is read and written without recursion,
 * so no nesting depth grows the stack; memory grows with the text's length.
 * Runs on the caller's thread and shares nothing.
 *
 * @throws std::runtime_error "ServerInformation field not found in internal
 *         state json." when the text is not JSON, not an object, or lacks
 *         the member.
 */
std::string extract_server_information(const std::string& internal_state);

}  // namespace apps::server_query
