#include "apps/caller_check.h"

#include <utility>

#include <cxxabi.h>

namespace apps {

CallerCheck::CallerCheck(Trellan::InterruptionCheck check) : m_check(std::move(check)) {
    if (m_check) {
        m_for_engine = [this] { return ask(); };
    }
}

// The unwinding that ends a thread (pthread_exit, cancellation; Python ends a
// thread that wants the interpreter after it has shut down this way) carries no
// exception object, so catching it binds a reference that the undefined-behaviour
// sanitizer reports; nothing reads that reference.
__attribute__((no_sanitize("undefined"))) bool CallerCheck::ask() {
    try {
        return m_check();
    } catch (abi::__forced_unwind&) {
        // That unwinding must go on, never be kept as the check's exception.
        throw;
    } catch (...) {
        m_thrown = std::current_exception();
        return true;
    }
}

const trellan::InterruptionCheck& CallerCheck::for_engine() const {
    return m_for_engine;
}

void CallerCheck::rethrow_if_thrown() const {
    if (m_thrown) {
        std::rethrow_exception(m_thrown);
    }
}

}  // namespace apps
