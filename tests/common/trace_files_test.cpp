// Trace files: names, the folder, and the switch to the next file at 7 MiB.

#include "common/trace_files.h"

#include <regex>

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include "trace_test_support.h"

namespace {

using common::diagnostics::tracing::details::MAX_TRACE_FILE_SIZE;
using common::diagnostics::tracing::details::trace_file_base_name;
using common::diagnostics::tracing::details::TraceFiles;

// This executable's name, a unique-id part, a UTC time, the index.
std::regex file_name(const std::string& id_part, int index) {
    // The pattern starts with the executable name trace_files_test. id_part brings its own leading
    // underscore, so "_run1" matches trace_files_test_run1_<time>_0.trace and "" matches
    // trace_files_test_<time>_0.trace.
    return std::regex("trace_files_test" + id_part + R"(_\d{4}-\d{2}-\d{2}_T\d{2}-\d{2}-\d{2}_)" +
                      std::to_string(index) + R"(\.trace)");
}

TEST(TraceFileNames, BaseNameOfProgramIdAndUtcStart) {
    // std::tm counts years from 1900 and months from 0. So tm_year 123 and tm_mon 11 print as
    // 2023-12.
    std::tm start{};
    start.tm_year = 2023 - 1900;
    start.tm_mon = 11;
    start.tm_mday = 13;
    start.tm_hour = 8;
    start.tm_min = 15;
    start.tm_sec = 0;

    // The id part is inserted exactly as given, right after the program name. An empty one leaves
    // only the name, the time and a trailing underscore, before the index.
    EXPECT_EQ(trace_file_base_name("analyser", "_run1", start), "analyser_run1_2023-12-13_T08-15-00_");
    EXPECT_EQ(trace_file_base_name("analyser", "", start), "analyser_2023-12-13_T08-15-00_");
}

TEST(TraceFiles, FirstLineOpensAFileNamedAfterTheProgram) {
    trace_test::TemporaryFolder folder;
    TraceFiles files(folder.string());
    // The id is given here without an underscore, yet the file name gains "_run1".
    files.set_unique_id("run1");

    // No file exists until this first line is written.
    files.write_line("first");
    files.write_line("second");

    const auto names = trace_test::file_names(folder.path());
    ASSERT_EQ(names.size(), 1u);
    EXPECT_TRUE(std::regex_match(names[0], file_name("_run1", 0))) << names[0];
    EXPECT_EQ(trace_test::read_lines(folder.path() / names[0]), (std::vector<std::string>{"first", "second"}));
}

TEST(TraceFiles, LineAfterTheSizeLimitGoesToTheNextFile) {
    trace_test::TemporaryFolder folder;
    TraceFiles files(folder.string());
    // Each line takes 1000001 bytes in the file, counting its newline.
    const std::string line(1000000, 'x');

    // After 7 lines a file holds 7000007 bytes, below the limit; the 8th
    // crosses it and stays; the 9th starts file 1.
    for (int i = 0; i < 9; ++i) {
        files.write_line(line);
    }

    const auto names = trace_test::file_names(folder.path());
    ASSERT_EQ(names.size(), 2u);
    EXPECT_TRUE(std::regex_match(names[0], file_name("", 0))) << names[0];
    // Only the index differs: the last 7 characters, "0.trace", become "1.trace".
    EXPECT_EQ(names[1], names[0].substr(0, names[0].size() - 7) + "1.trace");
    // 8 × 1000001 = 8000008 bytes. A line moves to the next file only once the current one has
    // already reached MAX_TRACE_FILE_SIZE.
    EXPECT_EQ(boost::filesystem::file_size(folder.path() / names[0]), 8000008u);
    EXPECT_GE(boost::filesystem::file_size(folder.path() / names[0]), MAX_TRACE_FILE_SIZE);
    EXPECT_EQ(boost::filesystem::file_size(folder.path() / names[1]), 1000001u);
}

TEST(TraceFiles, WithoutAFolderLinesAreDroppedAndTheIndexStays) {
    trace_test::TemporaryFolder folder;
    // An empty folder counts as no folder at all.
    TraceFiles files("");
    files.write_line("dropped");
    files.write_line("dropped");

    files.set_folder_if_unset(folder.string());
    files.write_line("kept");

    const auto names = trace_test::file_names(folder.path());
    ASSERT_EQ(names.size(), 1u);
    // Lines dropped for lack of a folder use up no index, so the first file is still 0.
    EXPECT_TRUE(std::regex_match(names[0], file_name("", 0))) << names[0];
    EXPECT_EQ(trace_test::read_lines(folder.path() / names[0]), std::vector<std::string>{"kept"});
}

TEST(TraceFiles, MissingFolderDropsLinesAndCountsEachAttempt) {
    trace_test::TemporaryFolder parent;
    const auto folder = parent.path() / "not-yet";
    // The folder does not exist, and TraceFiles never creates it.
    TraceFiles files(folder.string());
    files.write_line("dropped");
    files.write_line("dropped");
    files.write_line("dropped");
    EXPECT_FALSE(boost::filesystem::exists(folder));  // never created

    boost::filesystem::create_directory(folder);
    files.write_line("kept");

    const auto names = trace_test::file_names(folder);
    ASSERT_EQ(names.size(), 1u);
    // Each of the three failed opens used an index, so the first file that opens is index 3.
    EXPECT_TRUE(std::regex_match(names[0], file_name("", 3))) << names[0];
}

TEST(TraceFiles, KnownFolderIsNotReplaced) {
    trace_test::TemporaryFolder first;
    trace_test::TemporaryFolder second;
    TraceFiles files(first.string());
    // The constructor already set a folder, so this one is ignored.
    files.set_folder_if_unset(second.string());
    // The name therefore has no id part at all.
    files.set_unique_id("");  // ignored

    files.write_line("line");

    EXPECT_EQ(trace_test::file_names(first.path()).size(), 1u);
    EXPECT_TRUE(std::regex_match(trace_test::file_names(first.path())[0], file_name("", 0)));
    EXPECT_TRUE(trace_test::file_names(second.path()).empty());
}

}  // namespace
