/*
 * Checks that executable_path gives an absolute path equal to /proc/self/exe resolved, with this
 * test program's file name.
 */
#include "common/find_exe_path.h"

#include <boost/filesystem/operations.hpp>
#include <gtest/gtest.h>

namespace {

TEST(ExecutablePath, IsTheCanonicalPathOfThisTestProgram) {
    const auto path = common::executable_path();
    EXPECT_TRUE(path.is_absolute());
    EXPECT_EQ(path.filename().string(), "utilities_test");
    EXPECT_EQ(path, boost::filesystem::canonical("/proc/self/exe"));
}

}  // namespace
