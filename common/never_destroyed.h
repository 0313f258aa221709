#pragma once

#include <new>
#include <utility>

namespace common {

/**
 * Storage for a static that is never destroyed: built on first use when it is
 * function-local, at start-up at namespace scope.
 *
 * Threads can outlive the static destructors: a caller's daemon thread still
 * inside a call when the process exits, and the library threads that call keeps
 * busy. What those threads use (the trace contexts, the trace writer, the
 * metadata keys of the reads they handle) must stay valid for them, so it is
 * never destroyed; the operating system takes it back with the process.
 */
template <typename T>
class NeverDestroyed {
public:
    template <typename... Args>
    explicit NeverDestroyed(Args&&... args) {
        ::new (static_cast<void*>(m_storage)) T(std::forward<Args>(args)...);
    }

    NeverDestroyed(const NeverDestroyed&) = delete;
    NeverDestroyed& operator=(const NeverDestroyed&) = delete;

    T& get() noexcept { return *std::launder(reinterpret_cast<T*>(m_storage)); }

private:
    alignas(T) unsigned char m_storage[sizeof(T)];
};

}  // namespace common
