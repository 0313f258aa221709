#pragma once

/**
 * @file client_settings.h
 * @brief Internal to libtrellan: the settings of one client as one value, and
 *        the table of the parameters that set_params() reads into it.
 */

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "apps/read.h"
#include "apps/trellan.h"
#include "vorn/data_wrappers/metadata.h"

namespace apps {

/** What the setters of apps::Trellan store, each with its default. */
struct ClientSettings {
    Read::Priority priority = Read::Priority::medium;
    std::string client_name;
    uint64_t block_size = 256000;  ///< samples
    uint64_t max_reads_queued = 20;
    uint64_t max_server_read_failures = 10;
    uint32_t pass_read_timeout_ms = 0;
    uint32_t timeout_ms = 2000;  ///< per server reply
    uint32_t connection_timeout_ms = 15000;
    uint32_t server_file_load_timeout_s = 180;
    uint32_t reconnect_timeout_s = 300;
    std::string barcode_kits;
    std::string align_index_file;
    std::string bed_file;
    std::string minimap2_opt_string;
    bool pair_by_channel = false;
    bool enable_moves = false;
    void (*thread_start_callback)() = nullptr;
    Trellan::InterruptionCheck interruption_check;
};

/** One parameter of set_params(): its key, the setting it sets (taken only
 *  when stored with exactly that setting's type), and the least value
 *  connect() accepts (0: any). */
struct SettingKey {
    const char* key;
    std::variant<std::string ClientSettings::*, uint64_t ClientSettings::*, uint32_t ClientSettings::*,
                 bool ClientSettings::*>
            setting;
    uint64_t least = 0;
};

/** Every parameter set_params() reads: the client's name, the read queue,
 *  the time-outs, then what the server loads and applies. */
extern const std::array<SettingKey, 15> SETTING_KEYS;

/** Takes into @p settings every key of @p params stored with the type of its
 *  setting; a key absent, or of another type, leaves its setting as it is. */
void take_settings(const vorn::data_wrappers::v2::Metadata& params, ClientSettings& settings);

/** "Parameter '<key>' must be at least <least>: <value>" for the first
 *  setting below its least value, in the order of SETTING_KEYS; nothing when
 *  every one fits. */
std::optional<std::string> find_setting_below_least(const ClientSettings& settings);

}  // namespace apps
