#pragma once

// A broken property ends the run as a crash, so that libFuzzer keeps the input.

#include <cstdio>
#include <cstdlib>
#include <string>

namespace fuzz {

/// @p detail, when given, says what the code under test reported.
inline void require(bool condition, const char* property, const std::string& detail = {}) {
    if (!condition) {
        std::fprintf(stderr, "fuzz property broken: %s%s%s\n", property, detail.empty() ? "" : ": ", detail.c_str());
        std::abort();
    }
}

}  // namespace fuzz
