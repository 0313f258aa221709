/*
 * Writes and reads the CONNECTED reply in pair notation. create_message_string appends the three
 * fields as pairs in the order client_uid, server_version, minimap_version. parse splits a text
 * into pairs and rebuilds the record only when all three keys are present. Both trace the text
 * they produce or receive.
 */
#include "ipc_tools/connected_info.h"

#include "common/trace.h"
#include "ipc_tools/connection_string.h"

namespace ipc_tools {

namespace {
using Tracing = common::diagnostics::tracing::TraceDomainHelper<ConnectedInfo>;
namespace keys = connection_string;
}  // namespace

std::string ConnectedInfo::create_message_string() const {
    auto trace = Tracing::create_trace("create_message_string");
    std::string text;
    keys::append_pair(text, keys::KEY_CONNECTED_CLIENT_UID, client_uid);
    keys::append_pair(text, keys::KEY_CONNECTED_SERVER_VERSION, server_version);
    keys::append_pair(text, keys::KEY_CONNECTED_SERVER_MINIMAP_VERSION, minimap_version);
    trace.message(text);
    return text;
}

std::optional<ConnectedInfo> ConnectedInfo::parse(const std::string& text) {
    auto trace = Tracing::create_trace("parse");
    trace.message(text);
    const auto pairs = keys::get_kvps(text);
    if (!pairs) {
        return std::nullopt;
    }
    const auto uid = pairs->find(keys::KEY_CONNECTED_CLIENT_UID);
    const auto server_version = pairs->find(keys::KEY_CONNECTED_SERVER_VERSION);
    const auto minimap_version = pairs->find(keys::KEY_CONNECTED_SERVER_MINIMAP_VERSION);
    if (uid == pairs->end() || server_version == pairs->end() || minimap_version == pairs->end()) {
        return std::nullopt;
    }
    // The braces follow the struct's declaration order (server_version, minimap_version,
    // client_uid), not the order of the pairs in the text.
    return ConnectedInfo{server_version->second, minimap_version->second, uid->second};
}

}  // namespace ipc_tools
