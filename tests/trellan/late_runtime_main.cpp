// Loads the scenarios' module, and with it the C++ runtime, after the process
// has started, as an interpreter loads a C++ extension module; then runs the
// module's tests. It uses nothing of the C++ library itself and is linked
// with --as-needed, so that the runtime is not loaded before.

#include <dlfcn.h>

#include <cstdio>

int main(int argc, char** argv) {
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    if (dlopen("libstdc++.so.6", RTLD_NOW | RTLD_NOLOAD) != nullptr) {
        std::fputs("The C++ runtime was loaded with the program: the scenarios would show nothing.\n", stderr);
        return 1;
    }
#endif
    void* scenarios = dlopen(SCENARIOS_MODULE, RTLD_NOW | RTLD_LOCAL);
    if (scenarios == nullptr) {
        std::fprintf(stderr, "%s\n", dlerror());
        return 1;
    }
    auto* run_tests = reinterpret_cast<int (*)(int*, char**)>(dlsym(scenarios, "run_tests"));
    if (run_tests == nullptr) {
        std::fprintf(stderr, "%s\n", dlerror());
        return 1;
    }
    return run_tests(&argc, argv);
}
