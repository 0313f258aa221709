#pragma once

// The pair notation of the connection string and of the CONNECTED reply:
// pairs written one after the other as ">" key "=" value, unquoted and
// unescaped. A value therefore cannot hold ">" (it would end the pair); an
// "=" inside a value is harmless, since a pair is split at its first "=".

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "common/never_destroyed.h"

namespace ipc_tools::connection_string {

// The keys are never destroyed: the worker connects again while the process
// exits. Each name is a reference to its text, usable as a std::string.
namespace detail {
inline common::NeverDestroyed<const std::string> key_connection_client_timeout("timeout_interval");
inline common::NeverDestroyed<const std::string> key_client_name("client_name");
inline common::NeverDestroyed<const std::string> key_connected_client_uid("client_uid");
inline common::NeverDestroyed<const std::string> key_connected_server_version("server_version");
inline common::NeverDestroyed<const std::string> key_connected_server_minimap_version("minimap_version");
}  // namespace detail

/// Connection string: the client's time-out in milliseconds.
inline const std::string& KEY_CONNECTION_CLIENT_TIMEOUT = detail::key_connection_client_timeout.get();
/// Connection string: the client's name.
inline const std::string& KEY_CLIENT_NAME = detail::key_client_name.get();
/// CONNECTED text: the identifier the server gave the client.
inline const std::string& KEY_CONNECTED_CLIENT_UID = detail::key_connected_client_uid.get();
/// CONNECTED text: the server's version.
inline const std::string& KEY_CONNECTED_SERVER_VERSION = detail::key_connected_server_version.get();
/// CONNECTED text: the aligner's version.
inline const std::string& KEY_CONNECTED_SERVER_MINIMAP_VERSION = detail::key_connected_server_minimap_version.get();

/// The character that opens every pair; no key or value may contain it.
constexpr char PAIR_SEPARATOR = '>';

/// Appends the pair @p key, @p value to @p text.
void append_pair(std::string& text, std::string_view key, std::string_view value);

/**
 * The pairs of @p text, key to value; a repeated key keeps its last value.
 *
 * An empty text gives an empty map. Nothing is returned when the text does
 * not begin with ">", holds no "=" at all, or holds a pair without "=" or
 * with an empty key (so ">>" anywhere, or a lone ">" in the middle, spoils
 * the whole text). A ">" at the very end adds nothing.
 */
std::optional<std::map<std::string, std::string>> get_kvps(const std::string& text);

}  // namespace ipc_tools::connection_string
