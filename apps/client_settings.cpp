/*
 * Maps the parameter keys of set_params() onto ClientSettings members through a table of pointers
 * to members, one variant alternative per member type. take_settings walks the table and copies
 * each value whose stored type matches its member exactly. find_setting_below_least then walks the
 * same table in its order and reports the first member below its least value. Only table entries
 * with a non-zero least value are checked, and string members are never checked.
 */
#include "apps/client_settings.h"

#include <type_traits>

namespace apps {

// The array size must equal the entry count and agree with the extern declaration in the header.
const std::array<SettingKey, 15> SETTING_KEYS = {{
        {"client_name", &ClientSettings::client_name},
        // The engine cuts every read into blocks of at least one sample.
        {"max_message_size", &ClientSettings::block_size, 1},
        {"max_reads_queued", &ClientSettings::max_reads_queued},
        {"max_server_read_failures", &ClientSettings::max_server_read_failures},
        {"pass_read_timeout", &ClientSettings::pass_read_timeout_ms},
        // No reply arrives in no time: every attempt would time out at once,
        // and the attempts would follow each other without pause until the
        // reconnection deadline.
        {"query_timeout", &ClientSettings::timeout_ms, 1},
        {"connection_timeout", &ClientSettings::connection_timeout_ms},
        {"server_file_load_timeout", &ClientSettings::server_file_load_timeout_s},
        {"reconnect_timeout", &ClientSettings::reconnect_timeout_s},
        {"barcode_kits", &ClientSettings::barcode_kits},
        {"align_ref", &ClientSettings::align_index_file},
        {"bed_file", &ClientSettings::bed_file},
        {"minimap_opt_string", &ClientSettings::minimap2_opt_string},
        {"pair_by_channel", &ClientSettings::pair_by_channel},
        {"move_enabled", &ClientSettings::enable_moves},
}};

void take_settings(const vorn::data_wrappers::v2::Metadata& params, ClientSettings& settings) {
    for (const SettingKey& entry : SETTING_KEYS) {
        // std::visit instantiates the lambda once per member type, so Value is the member's own
        // type: std::string, uint64_t, uint32_t or bool.
        std::visit(
                [&](auto member) {
                    using Value = std::decay_t<decltype(settings.*member)>;
                    Value* value = nullptr;
                    // extract gives a pointer into params only when the key exists with exactly
                    // type Value. For example, "query_timeout" stored as a uint64 is not taken,
                    // and timeout_ms keeps 2000.
                    if (params.extract(entry.key, value)) {
                        settings.*member = *value;
                    }
                },
                entry.setting);
    }
}

std::optional<std::string> find_setting_below_least(const ClientSettings& settings) {
    for (const SettingKey& entry : SETTING_KEYS) {
        // Only "max_message_size" and "query_timeout" carry a least value, so every other entry is
        // skipped.
        if (entry.least == 0) {
            continue;
        }
        const auto value = std::visit(
                [&](auto member) -> std::optional<uint64_t> {
                    using Value = std::decay_t<decltype(settings.*member)>;
                    // The if constexpr keeps the numeric cast from being compiled for string
                    // members. Bools convert to 0 or 1.
                    if constexpr (std::is_same_v<Value, std::string>) {
                        return std::nullopt;
                    } else {
                        return static_cast<uint64_t>(settings.*member);
                    }
                },
                entry.setting);
        // For example, a timeout_ms of 0 gives "Parameter 'query_timeout' must be at least 1: 0",
        // which names the table key rather than the member.
        if (value && *value < entry.least) {
            return "Parameter '" + std::string(entry.key) + "' must be at least " + std::to_string(entry.least) + ": " +
                   std::to_string(*value);
        }
    }
    return std::nullopt;
}

}  // namespace apps
