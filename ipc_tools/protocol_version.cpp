/*
 * Holds the one protocol version, 20.0.0, and its dotted text.
 */
#include "ipc_tools/protocol_version.h"

namespace ipc_tools {

// A function-local static is built once on first use, so the returned reference stays valid for
// the rest of the program.
const zorvan_ipc::ProtocolVersion& current_version() {
    static const zorvan_ipc::ProtocolVersion version{20, 0, 0};
    return version;
}

std::string current_version_as_string() {
    const auto& version = current_version();
    return std::to_string(version.major()) + "." + std::to_string(version.minor()) + "." +
           std::to_string(version.patch());
}

}  // namespace ipc_tools
