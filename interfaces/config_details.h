#pragma once

/// @file
/// The basecalling configuration the server reports when a client connects.

#include <cstdint>
#include <string>

namespace interfaces {

/// Filled by the client engine; the public client API hands it to callers as
/// metadata under the keys named below.
struct ConfigDetails {
    /// Raw samples per entry of a read's move table. Key "model_stride" (uint64).
    uint64_t model_stride = 1;
    /// The configuration name the client registered with. Key "config_name".
    std::string config_name;
    /// Key "model_type".
    std::string model_type;
    /// Key "model_version_id".
    std::string model_version_id;
    /// Kept for the record's layout; nothing sets or reads it, and it is not
    /// handed to callers.
    bool reserved_flag = false;
    /// True for a duplex configuration. Key "duplex" (bool).
    bool duplex = false;
};

}  // namespace interfaces
