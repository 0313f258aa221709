#include "apps/caller_check.h"

#include <utility>

#include <cxxabi.h>

namespace apps {

CallerCheck::CallerCheck(Trellan::InterruptionCheck check) : m_check(std::move(check)) {
    if (!m_check) {
        return;
    }
    m_for_engine = [this] {
        try {
            return m_check();
        } catch (abi::__forced_unwind&) {
            // The thread is being ended (pthread_exit, cancellation): that
            // unwinding must go on, never be kept as the check's exception.
            throw;
        } catch (...) {
            m_thrown = std::current_exception();
            return true;
        }
    };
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
