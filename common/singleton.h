#pragma once

namespace common {

/**
 * The one instance of @p T in the process, created on first use and destroyed
 * at process exit.
 *
 * instance() is deliberately not defined here: each T specialises it in its
 * own source file (and declares that specialisation in its header), so the
 * instance lives in the library that defines it, once per process, however
 * many modules include the header.
 */
template <typename T>
class Singleton {
public:
    Singleton() = delete;

    static T& instance();
};

}  // namespace common
