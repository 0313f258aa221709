// The parameter table of the client's settings: each key sets a setting of
// its own, and only when stored with exactly that setting's type.

#include "apps/client_settings.h"

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

namespace {

using apps::ClientSettings;
using apps::SETTING_KEYS;
using vorn::data_wrappers::v2::Metadata;

// A value of @p member's type that differs from its default.
void insert_other_value(Metadata& params, const char* key, decltype(SETTING_KEYS[0].setting) setting) {
    std::visit(
            [&](auto member) {
                using Value = std::decay_t<decltype(ClientSettings{}.*member)>;
                if constexpr (std::is_same_v<Value, std::string>) {
                    params.insert(key, std::string("other"));
                } else if constexpr (std::is_same_v<Value, bool>) {
                    params.insert(key, true);
                } else {
                    params.insert(key, Value{12345});
                }
            },
            setting);
}

// The keys whose settings differ between @p a and @p b.
std::vector<std::string> keys_that_differ(const ClientSettings& a, const ClientSettings& b) {
    std::vector<std::string> keys;
    for (const auto& entry : SETTING_KEYS) {
        std::visit(
                [&](auto member) {
                    if (!(a.*member == b.*member)) {
                        keys.push_back(entry.key);
                    }
                },
                entry.setting);
    }
    return keys;
}

TEST(ClientSettings, EachKeySetsItsOwnSettingOnlyWithItsType) {
    const ClientSettings defaults;
    for (const auto& entry : SETTING_KEYS) {
        Metadata right;
        insert_other_value(right, entry.key, entry.setting);
        ClientSettings settings;
        apps::take_settings(right, settings);
        EXPECT_EQ(keys_that_differ(settings, defaults), std::vector<std::string>{entry.key});

        // No setting is an int8, so this is another type for every key.
        Metadata wrong;
        wrong.insert(entry.key, int8_t{1});
        apps::take_settings(wrong, settings);
        EXPECT_EQ(keys_that_differ(settings, defaults), std::vector<std::string>{entry.key})
                << entry.key << ": a value of another type changes nothing";
    }
}

TEST(ClientSettings, TheFirstSettingBelowItsLeastIsNamed) {
    ClientSettings settings;
    EXPECT_EQ(apps::find_setting_below_least(settings), std::nullopt);
    settings.timeout_ms = 0;
    EXPECT_EQ(apps::find_setting_below_least(settings), "Parameter 'query_timeout' must be at least 1: 0");
    settings.block_size = 0;
    EXPECT_EQ(apps::find_setting_below_least(settings), "Parameter 'max_message_size' must be at least 1: 0");
}

}  // namespace
