#pragma once

// The process's resident memory, as the memory-bound scenarios measure it:
// the peak is the kernel's own high-water mark, so a check of it does not
// depend on when anyone looked.

#include <cstdint>
#include <fstream>
#include <limits>
#include <string>

namespace reliability {

// The sanitizers add memory of their own for every byte the process uses:
// ThreadSanitizer several bytes of shadow, AddressSanitizer an eighth and
// redzones around every block.
#if defined(__SANITIZE_THREAD__)
constexpr uint64_t SANITIZER_MEMORY_FACTOR = 5;
#elif defined(__SANITIZE_ADDRESS__)
constexpr uint64_t SANITIZER_MEMORY_FACTOR = 2;
#else
constexpr uint64_t SANITIZER_MEMORY_FACTOR = 1;
#endif

// A value of /proc/self/status in bytes, @p key one of "VmRSS:" (now) and
// "VmHWM:" (the peak); 0 when it is not there.
inline uint64_t status_bytes(const std::string& key) {
    std::ifstream status("/proc/self/status");
    std::string name;
    while (status >> name) {
        if (name == key) {
            uint64_t kilobytes = 0;
            status >> kilobytes;
            return kilobytes * 1024;
        }
        status.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
    }
    return 0;
}

inline uint64_t resident_bytes() {
    return status_bytes("VmRSS:");
}

inline uint64_t peak_resident_bytes() {
    return status_bytes("VmHWM:");
}

// Lets the peak start again from the current resident size. Where the kernel
// does not allow it, the peak keeps the start-up's, which only makes a check
// of growth since now stricter.
inline void reset_peak_resident() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

}  // namespace reliability
