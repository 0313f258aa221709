#pragma once

// The client options a connection string may carry to the server, with the
// value type each must have. Only these reach the server; the Python module
// compiles in its own copy to accept and type the options given to it.

#include <map>
#include <string>
#include <typeindex>
#include <vector>

namespace client_options {

/**
 * The registry of client options, complete once constructed and never
 * changed afterwards, so any thread may read it.
 *
 * Registered, in this order: "barcode_kits" (string),
 * "require_barcodes_both_ends", "enable_trim_barcodes", "trim_adapters",
 * "trim_primers" (bool), "align_ref", "bed_file", "minimap_opt_string"
 * (string), "move_enabled" (bool), "barcode_list" (string),
 * "pair_by_channel" (bool), "chunk_size" (unsigned 64-bit).
 */
struct RegisteredClientOptions {
    RegisteredClientOptions();

    /// Option name to the type its value must have.
    std::map<std::string, std::type_index> option_types;
    /// The same names in registration order: the order in which options
    /// appear in a connection string.
    std::vector<std::string> option_names;
};

}  // namespace client_options
