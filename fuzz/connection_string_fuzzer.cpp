// The server's reading of a connection string. Any text is read or refused
// with the documented error text; a request read from a text, when its values
// can be carried, builds a connection string that reads back to the same
// request.

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "fuzz_check.h"
#include "ipc_tools/client_options.h"
#include "ipc_tools/connection_info.h"

namespace {

using ipc_tools::ConnectionInfo;

const std::string PARSE_ERROR_PREFIX = "Failed to parse barcoding options in connection string: ";

bool same_request(const ConnectionInfo& a, const ConnectionInfo& b) {
    if (a.config != b.config || a.client_name != b.client_name || a.timeout_ms != b.timeout_ms ||
        a.barcode_kits != b.barcode_kits || a.align_ref != b.align_ref || a.bed_file != b.bed_file ||
        a.minimap_opt_string != b.minimap_opt_string) {
        return false;
    }
    for (const std::string& name : client_options::RegisteredClientOptions().option_names) {
        if (a.client_options.exists(name) != b.client_options.exists(name) ||
            (a.client_options.exists(name) &&
             a.client_options.get_as_string(name) != b.client_options.get_as_string(name))) {
            return false;
        }
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::string error = "untouched";
    auto info = ConnectionInfo::parse(text, error);
    if (!info) {
        fuzz::require(error.rfind(PARSE_ERROR_PREFIX, 0) == 0, "a refused text names the parse failure");
        return 0;
    }
    fuzz::require(error.empty() || error == "untouched", "a read text leaves no error");
    ConnectionInfo built = *info;
    std::string connection_string;
    try {
        connection_string = built.build_connection_string();
    } catch (const std::runtime_error&) {
        return 0;  // a relative path that names no file
    } catch (const std::invalid_argument&) {
        return 0;  // a value that pair notation cannot carry
    }
    const auto again = ConnectionInfo::parse(connection_string, error);
    fuzz::require(again.has_value(), "a built connection string reads back");
    fuzz::require(same_request(*info, *again), "a built connection string reads back to the same request");
    return 0;
}
