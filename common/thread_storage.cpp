#include "common/thread_storage.h"

#include <cxxabi.h>

namespace common {

void prepare_thread_storage() noexcept {
    // The exception globals share the runtime's one thread-local block with
    // the state of std::call_once: asking for them makes the whole block.
    // Kept in a volatile, as the declaration lets an unused call go.
    abi::__cxa_eh_globals* volatile globals = abi::__cxa_get_globals();
    static_cast<void>(globals);
}

}  // namespace common
