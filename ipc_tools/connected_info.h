#pragma once

// What the server answers to CONNECT: the pair-notation text of CONNECTED and
// the record it carries.

#include <optional>
#include <string>

namespace ipc_tools {

/// The server's answer to a registration. A plain, copyable value.
struct ConnectedInfo {
    std::string server_version;
    /// The aligner's version.
    std::string minimap_version;
    /// The identifier the server gave the client; every later request of the
    /// connection carries it as its client id.
    std::string client_uid;

    /// ">client_uid=<client_uid>>server_version=<server_version>>minimap_version=<minimap_version>".
    std::string create_message_string() const;

    /// The record of a CONNECTED text whose pairs, in any order and among any
    /// others, include "client_uid", "server_version" and "minimap_version"
    /// (a repeated key gives its last value); none otherwise.
    static std::optional<ConnectedInfo> parse(const std::string& text);
};

}  // namespace ipc_tools
