/*
 * Fills the registry of client options with each option's required value type.
 */
#include "ipc_tools/client_options.h"

#include <cstdint>
#include <typeinfo>

namespace client_options {

RegisteredClientOptions::RegisteredClientOptions() {
    // Each name goes into both the type map and the ordered list, so the list's order is the order
    // of the add calls below.
    const auto add = [this](const char* name, const std::type_info& type) {
        option_types.emplace(name, std::type_index(type));
        option_names.emplace_back(name);
    };
    add("barcode_kits", typeid(std::string));
    add("require_barcodes_both_ends", typeid(bool));
    add("enable_trim_barcodes", typeid(bool));
    add("trim_adapters", typeid(bool));
    add("trim_primers", typeid(bool));
    add("align_ref", typeid(std::string));
    add("bed_file", typeid(std::string));
    add("minimap_opt_string", typeid(std::string));
    add("move_enabled", typeid(bool));
    add("barcode_list", typeid(std::string));
    add("pair_by_channel", typeid(bool));
    add("chunk_size", typeid(uint64_t));
}

}  // namespace client_options
