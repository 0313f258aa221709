// Threads the library starts, each meeting its first exception when malloc
// has nothing left. Run by late_runtime_main.cpp, which loads the C++ runtime
// after the process started: the runtime's thread-local storage (the state of
// the exceptions in flight) is then made for each thread when it first
// throws, and glibc ends the process (exit status 127, "cannot allocate
// memory for thread-local data") when malloc cannot give it.

#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>

#include <gtest/gtest.h>

#include "common/active_object.h"
#include "trellan/client.h"

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool SANITIZED = true;
#else
constexpr bool SANITIZED = false;
#endif

// What the limit leaves beyond the address space in use; all of it is taken.
constexpr rlim_t HEADROOM_BYTES = 8u << 20;

rlim_t address_space_mapped() {
    // The first figure of statm: the address space in use, in pages.
    std::FILE* statm = std::fopen("/proc/self/statm", "r");
    unsigned long pages = 0;
    if (statm != nullptr) {
        if (std::fscanf(statm, "%lu", &pages) != 1) {
            pages = 0;
        }
        std::fclose(statm);
    }
    return static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE));
}

// Every block malloc can still give, under a limit on the address space just
// above what is in use; all given back, and the limit lifted, when destroyed.
class MallocExhausted {
public:
    MallocExhausted() {
        getrlimit(RLIMIT_AS, &m_previous);
        const rlimit limit{address_space_mapped() + HEADROOM_BYTES, m_previous.rlim_max};
        setrlimit(RLIMIT_AS, &limit);
        for (size_t size = size_t{1} << 20; size >= sizeof(void*); size /= 2) {
            while (void* block = std::malloc(size)) {
                *static_cast<void**>(block) = m_blocks;
                m_blocks = block;
            }
        }
    }
    MallocExhausted(const MallocExhausted&) = delete;
    MallocExhausted& operator=(const MallocExhausted&) = delete;
    ~MallocExhausted() {
        while (m_blocks != nullptr) {
            void* following = *static_cast<void**>(m_blocks);
            std::free(m_blocks);
            m_blocks = following;
        }
        setrlimit(RLIMIT_AS, &m_previous);
    }

private:
    rlimit m_previous{};
    void* m_blocks = nullptr;
};

// True when an allocation made with malloc empty threw std::bad_alloc, which
// was caught: the calling thread's first exception, where the process lives on.
bool first_exception_without_memory() {
    const MallocExhausted exhausted;
    try {
        // Kept in a volatile, so that the allocation is made.
        void* volatile block = ::operator new(64);
        ::operator delete(block);
    } catch (const std::bad_alloc&) {
        return true;
    }
    return false;
}

bool g_client_worker_caught = false;

void client_worker_start() {
    g_client_worker_caught = first_exception_without_memory();
}

TEST(LibraryThreadStorage, AnActiveObjectWorkerThrowsItsFirstExceptionWithoutMemory) {
    if (SANITIZED) {
        GTEST_SKIP() << "the sanitizers' allocators end the process when memory runs out";
    }
    bool caught = false;
    common::ActiveObject worker("first_exception");
    ASSERT_TRUE(worker.send_blocking([&caught] { caught = first_exception_without_memory(); }));
    EXPECT_TRUE(caught);
}

TEST(LibraryThreadStorage, TheClientWorkerThrowsItsFirstExceptionWithoutMemory) {
    if (SANITIZED) {
        GTEST_SKIP() << "the sanitizers' allocators end the process when memory runs out";
    }
    trellan::Client client(1000, 100, 10, false, &client_worker_start);
    client.set_reconnect_timeout(std::chrono::seconds(0));
    ipc_tools::ConnectionInfo info;
    info.config = "dna_test";
    // Nobody answers there: the worker ends after one attempt.
    client.connect("ipc:///tmp/trellan-thread-storage-test-nobody-" + std::to_string(getpid()), 50, 1, info);
    client.disconnect();
    EXPECT_TRUE(g_client_worker_caught);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int run_tests(int* argc, char** argv) {
    testing::InitGoogleTest(argc, argv);
    return RUN_ALL_TESTS();
}
