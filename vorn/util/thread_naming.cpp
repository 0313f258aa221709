#include "vorn/util/thread_naming.h"

#include <pthread.h>

#include <cstddef>

namespace vorn::util {

namespace {
// The kernel's limit (TASK_COMM_LEN is 16 including the terminator);
// pthread_setname_np refuses longer names with ERANGE instead of cutting them.
constexpr size_t max_thread_name_length = 15;
}  // namespace

void set_thread_name(const char* name) {
    char truncated[max_thread_name_length + 1] = {};
    for (size_t i = 0; i < max_thread_name_length && name[i] != '\0'; ++i) {
        truncated[i] = name[i];
    }
    static_cast<void>(pthread_setname_np(pthread_self(), truncated));
}

}  // namespace vorn::util
