// The CONNECTED text: any text is either refused or read into a record that
// writes back to a text giving the same record.

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_check.h"
#include "ipc_tools/connected_info.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto info = ipc_tools::ConnectedInfo::parse(std::string(reinterpret_cast<const char*>(data), size));
    if (!info) {
        return 0;
    }
    const auto again = ipc_tools::ConnectedInfo::parse(info->create_message_string());
    fuzz::require(again.has_value(), "a written CONNECTED text reads back");
    fuzz::require(again->client_uid == info->client_uid && again->server_version == info->server_version &&
                          again->minimap_version == info->minimap_version,
                  "a written CONNECTED text reads back to the same record");
    return 0;
}
