#pragma once

// The protocol version every message of this system carries.

#include <string>

#include "ipc_tools/zorvan_ipc_generated.h"

namespace ipc_tools {

/// The current protocol version, 20.0.0.
const zorvan_ipc::ProtocolVersion& current_version();

/// "20.0.0": major, minor and patch of the current version joined by ".".
std::string current_version_as_string();

}  // namespace ipc_tools
