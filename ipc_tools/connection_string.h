#pragma once

// The pair notation of the connection string and of the CONNECTED reply:
// pairs written one after the other as ">" key "=" value, unquoted and
// unescaped. A value therefore cannot hold ">" (it would end the pair); an
// "=" inside a value is harmless, since a pair is split at its first "=".

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace ipc_tools::connection_string {

// The keys are constants: the worker connects again while the process exits.
/// Connection string: the client's time-out in milliseconds.
inline constexpr std::string_view KEY_CONNECTION_CLIENT_TIMEOUT = "timeout_interval";
/// Connection string: the client's name.
inline constexpr std::string_view KEY_CLIENT_NAME = "client_name";
/// CONNECTED text: the identifier the server gave the client.
inline constexpr std::string_view KEY_CONNECTED_CLIENT_UID = "client_uid";
/// CONNECTED text: the server's version.
inline constexpr std::string_view KEY_CONNECTED_SERVER_VERSION = "server_version";
/// CONNECTED text: the aligner's version.
inline constexpr std::string_view KEY_CONNECTED_SERVER_MINIMAP_VERSION = "minimap_version";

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
