/*
 * Resolves the running executable's path by reading the /proc/self/exe link and canonicalising its
 * target against the working directory.
 */
#include "common/find_exe_path.h"

#include <boost/filesystem/operations.hpp>

namespace common {

boost::filesystem::path executable_path() {
    const auto working_directory = boost::filesystem::current_path();
    const auto target = boost::filesystem::read_symlink("/proc/self/exe");
    return boost::filesystem::canonical(target, working_directory);
}

}  // namespace common
