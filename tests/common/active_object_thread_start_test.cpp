// A process of its own: it lowers the address-space limit so that the
// operating system refuses to start some of the worker threads.
#include <sys/resource.h>

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>

#include <gtest/gtest.h>

#include "common/active_object.h"

namespace {

size_t running_threads() {
    const std::filesystem::directory_iterator tasks("/proc/self/task");
    return static_cast<size_t>(std::distance(begin(tasks), end(tasks)));
}

rlim_t address_space_in_use() {
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
        if (key == "VmSize:") {
            rlim_t kibibytes = 0;
            status >> kibibytes;
            return kibibytes * 1024;
        }
        status.ignore(4096, '\n');
    }
    return 0;
}

bool built_with_sanitizer() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return true;
#else
    return false;
#endif
}

TEST(ActiveObjectThreadStart, FailedStartJoinsTheWorkersAlreadyStarted) {
    if (built_with_sanitizer()) {
        GTEST_SKIP() << "sanitizers reserve address space far beyond any limit set here";
    }
    const size_t threads_before = running_threads();
    const rlim_t in_use = address_space_in_use();
    ASSERT_GT(in_use, 0u);

    rlimit previous{};
    ASSERT_EQ(getrlimit(RLIMIT_AS, &previous), 0);
    // Room for the stacks of a few workers (8 MiB each by default), not fifty.
    constexpr rlim_t room = 30u * 1024 * 1024;
    const rlimit starved{in_use + room, previous.rlim_max};
    ASSERT_EQ(setrlimit(RLIMIT_AS, &starved), 0);

    bool threw_system_error = false;
    try {
        common::ActiveObject active_object("starved", common::ActiveObject::MAX_NUM_THREADS);
    } catch (const std::system_error&) {
        threw_system_error = true;
    }
    ASSERT_EQ(setrlimit(RLIMIT_AS, &previous), 0);

    EXPECT_TRUE(threw_system_error);
    EXPECT_EQ(running_threads(), threads_before) << "every worker that started has been joined";
}

}  // namespace
