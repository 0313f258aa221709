#pragma once

/**
 * @file find_exe_path.h
 * @brief The path of the running program, which names its trace files.
 */

#include <boost/filesystem/path.hpp>

namespace common {

/**
 * The absolute, canonical path of the running executable, read from
 * "/proc/self/exe" and resolved against the current working directory.
 *
 * @throws boost::filesystem::filesystem_error when the working directory, the
 *         link or its target cannot be read; there is no fallback.
 */
boost::filesystem::path executable_path();

}  // namespace common
