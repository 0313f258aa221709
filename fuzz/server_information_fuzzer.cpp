// The server's internal-state JSON, of which get_server_information keeps the
// "ServerInformation" member as compact JSON. Any text is refused with the
// documented error or gives a member that is JSON itself: put back into an
// internal state, it is taken again. Nesting of any depth takes no stack.
// (Numbers need not come back digit for digit: the parser's default reading
// of a double may differ from it in the last place.)

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "apps/server_information.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string state(reinterpret_cast<const char*>(data), size);
    std::string information;
    try {
        information = apps::server_query::extract_server_information(state);
    } catch (const std::runtime_error&) {
        return 0;
    }
    try {
        apps::server_query::extract_server_information("{\"ServerInformation\":" + information + "}");
    } catch (const std::runtime_error&) {
        fuzz::require(false, "written information reads back", information);
    }
    return 0;
}
