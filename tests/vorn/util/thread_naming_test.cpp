/*
 * Checks that set_thread_name keeps at most fifteen characters of the requested name, as read back
 * through pthread_getname_np.
 */
#include "vorn/util/thread_naming.h"

#include <pthread.h>

#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace {

// A fresh thread is named so the test thread keeps its own name; the 16-byte buffer holds fifteen
// characters and the terminating nul.
std::string name_set_on_a_new_thread(const std::string& requested) {
    std::string given;
    std::thread([&] {
        vorn::util::set_thread_name(requested.c_str());
        char name[16] = {};
        pthread_getname_np(pthread_self(), name, sizeof name);
        given = name;
    }).join();
    return given;
}

TEST(SetThreadName, KeepsAtMostTheFirstFifteenCharacters) {
    struct Case {
        const char* requested;
        const char* expected;
    };
    const Case cases[] = {
            {"worker", "worker"},
            {"conn_state_ntfy", "conn_state_ntfy"},
            {"twenty_characters_xy", "twenty_characte"},
            {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(name_set_on_a_new_thread(c.requested), c.expected) << c.requested;
    }
}

}  // namespace
