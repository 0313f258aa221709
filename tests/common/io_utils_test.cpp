/*
 * Tests the text, path and time helpers against tables of inputs with exact expected outputs. Path
 * resolution runs inside a scratch folder that the fixture makes the working directory, so
 * relative names resolve to known entries, including a symbolic link. The calendar helpers are
 * checked against localtime_r, mktime and strftime rather than fixed local texts, because local
 * time depends on the machine's time zone.
 */
#include "common/io_utils.h"

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <limits>
#include <regex>
#include <stdexcept>
#include <string>
#include <typeinfo>
#include <vector>

#include <gtest/gtest.h>

namespace sample {
// An empty user type whose demangled name must keep its namespace.
struct Widget {};
}  // namespace sample

namespace {

namespace fs = std::filesystem;

// A scratch folder holding a file, a sub-folder and a link to the file, made
// the working directory for the test and removed afterwards.
class CanonicalPathTest : public testing::Test {
protected:
    void SetUp() override {
        m_previous_directory = fs::current_path();
        // mkdtemp fills in the XXXXXX in place and creates the folder. canonical then resolves any
        // link in the prefix, so expected paths compare equal to resolved ones.
        char pattern[] = "/tmp/io_utils_test_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_folder = fs::canonical(pattern);
        fs::create_directory(m_folder / "sub");
        std::ofstream(m_folder / "file.txt") << "x";
        // Links to the file, so a test can show that resolution follows symbolic links.
        fs::create_symlink(m_folder / "file.txt", m_folder / "sub" / "link");
        fs::current_path(m_folder);
    }
    void TearDown() override {
        // The old working directory is restored before the folder is removed, so the process is
        // not left inside a deleted directory.
        fs::current_path(m_previous_directory);
        fs::remove_all(m_folder);
    }

    fs::path m_previous_directory;
    fs::path m_folder;
};

TEST_F(CanonicalPathTest, EmptyAndAbsolutePathsComeBackUnchanged) {
    // Empty and absolute inputs come back exactly as given, neither normalised nor checked on
    // disk; the absolute path here does not exist.
    EXPECT_EQ(common::make_canonical_path(""), "");
    EXPECT_EQ(common::make_canonical_path("/no/such/../path/./here"), "/no/such/../path/./here");
}

TEST_F(CanonicalPathTest, RelativePathsResolveAgainstTheWorkingDirectory) {
    const std::string file = (m_folder / "file.txt").string();
    EXPECT_EQ(common::make_canonical_path("file.txt"), file);
    EXPECT_EQ(common::make_canonical_path("./sub/../file.txt"), file);
    EXPECT_EQ(common::make_canonical_path("sub/link"), file) << "symbolic links are resolved";
    EXPECT_EQ(common::make_canonical_path("sub"), (m_folder / "sub").string());
}

// The message names the relative input as given and ends with the system's text for a missing
// entry.
TEST_F(CanonicalPathTest, MissingEntryThrowsWithTheSystemText) {
    try {
        common::make_canonical_path("sub/missing.txt");
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(),
                     "Error while converting relative path sub/missing.txt to file: No such file or directory");
    }
}

// No entry has to exist, because the result comes from comparing path components. Trailing slashes
// and backslashes on the base are ignored, equal paths give an empty string, and each base
// component not shared with the path adds one "..".
TEST(RelativePath, IsComputedFromTheTextsAlone) {
    struct Case {
        const char* path;
        const char* base;
        const char* expected;
    };
    const Case cases[] = {
            {"/a/b/c/d", "/a/b/x/", "../c/d"},
            {"/a", "/a/b/c", "../.."},
            {"/a/b", "/a/b", ""},
            {"/a/b/c", "/a/b\\", "c"},
            {"/a/b/c", "/a/b//\\", "c"},
            {"x/y", "x/z", "../y"},
            {"/nowhere/on/disk", "/elsewhere", "../nowhere/on/disk"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(common::relativePath(c.path, c.base), c.expected) << c.path << " from " << c.base;
    }
}

TEST(Trim, RemovesWhiteSpaceEverywhere) {
    // Removes every white-space character, including those inside the text, not only at the ends.
    EXPECT_EQ(common::trim(" \tkey =\n va lue\r\v\f "), "key=value");
    EXPECT_EQ(common::trim(" \t "), "");
}

TEST(TruncLongStr, CutsToExactlyTheLimit) {
    struct Case {
        const char* text;
        int limit;
        const char* expected;
    };
    // The limit includes the three dots. With 8, five characters plus "..." make 8. A limit below
    // 3 gives that many dots, and zero or a negative limit gives an empty string.
    const Case cases[] = {
            {"abcdefghij", 8, "abcde..."},
            {"abcdefghij", 10, "abcdefghij"},
            {"abcdefghij", 20, "abcdefghij"},
            {"abcd", 3, "..."},
            {"abcd", 2, ".."},
            {"abcd", 0, ""},
            {"abcd", -5, ""},
            {"", 0, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(common::trunc_long_str(c.text, c.limit), c.expected) << c.text << " at " << c.limit;
    }
}

TEST(CleanString, DropsOneCarriageReturnAndALeadingByteOrderMark) {
    struct Case {
        std::string line;
        std::string expected;
    };
    // Only a byte order mark at the very start is removed, and at most one trailing carriage
    // return.
    const Case cases[] = {
            {"\xEF\xBB\xBFtext\r", "text"},
            {"\xEF\xBB\xBF", ""},
            {"\xEF\xBB\xBF\r", ""},
            {"line\r\r", "line\r"},
            {"\r", ""},
            {"a\xEF\xBB\xBF", "a\xEF\xBB\xBF"},
            {"plain", "plain"},
            {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(common::clean_string(c.line), c.expected);
    }
}

TEST(Sprintf, FormatsTextsOfAnyLength) {
    EXPECT_EQ(common::Sprintf("%s=%d, %.2f", "key", 5, 1.5), "key=5, 1.50");
    // 1023 characters fit the first pass; from 1024 on the text is formatted
    // again, and the arguments after a long one must still be read correctly.
    for (size_t length : {1023u, 1024u, 5000u}) {
        const std::string long_text(length, 'a');
        EXPECT_EQ(common::Sprintf("%s", long_text.c_str()), long_text) << length;
        EXPECT_EQ(common::Sprintf("%s|%d|%s", long_text.c_str(), 42, "end"), long_text + "|42|end") << length;
    }
}

TEST(Sprintf, FormattingErrorNamesTheFormat) {
    // A wide character the C locale cannot represent makes vsnprintf fail.
    try {
        common::Sprintf("%ls", L"\x100");
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Error in printf for fmt: '%ls'");
    }
}

// Trailing zeros are dropped, but a whole value keeps one zero after the point, except at
// precision 0, which leaves a bare point. Any result that rounds to zero, including -0.0, is
// written 0.0.
TEST(EncodeFloat, KeepsOneDigitAfterThePointAndNoNegativeZero) {
    struct Case {
        float value;
        int precision;
        const char* expected;
    };
    const Case cases[] = {
            {2.5f, 3, "2.5"},    {3.0f, 2, "3.0"},  {10.0f, 3, "10.0"},   {-0.01f, 1, "0.0"}, {1.0f, 0, "1."},
            {100.0f, 0, "100."}, {-0.0f, 3, "0.0"}, {-1.25f, 2, "-1.25"}, {0.75f, 6, "0.75"}, {-3.0f, 4, "-3.0"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(common::encode_float(c.value, c.precision), c.expected) << c.value << " at " << c.precision;
    }
}

TEST(Demangle, GivesShortReadableTypeNames) {
    // std:: and default template arguments disappear, and std::string shows as string. Text that
    // is not a mangled name comes back with its blanks removed.
    EXPECT_EQ(common::demangle(typeid(std::vector<int>).name()), "vector<int>");
    EXPECT_EQ(common::demangle(typeid(std::vector<std::string>).name()), "vector<string>");
    EXPECT_EQ(common::demangle(typeid(std::vector<float>).name()), "vector<float>");
    EXPECT_EQ(common::demangle(typeid(unsigned int).name()), "unsigned int");
    EXPECT_EQ(common::demangle(typeid(sample::Widget).name()), "sample::Widget");
    EXPECT_EQ(common::demangle("not a mangled name"), "notamangledname");
}

TEST(ShortenClassname, AppliesEveryReplacementInOrder) {
    struct Case {
        const char* name;
        const char* expected;
    };
    // class and struct are removed wherever they occur, even inside other words. std::, default
    // allocators and char traits, and blanks after commas and before ">" also go.
    const Case cases[] = {
            {"class Foo", "Foo"},
            {"struct ns::Bar", "ns::Bar"},
            {"subclass_of_structure", "sub_of_ure"},
            {"signed char", "signed char"},
            {"std::map<std::basic_string<char, std::char_traits<char> >, int>", "map<string,int>"},
            {"std::vector<std::string, std::allocator<std::string> >", "vector<string>"},
            {"std::list<std::vector<char, std::allocator<char> >, std::allocator<int> >", "list<vector<char>>"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(common::shortenClassname(c.name), c.expected) << c.name;
    }
}

TEST(CalendarTime, ConversionsMatchTheCLibrary) {
    const std::time_t example = 1709647629;  // 2024-03-05 14:07:09 UTC
    const std::tm utc = common::gmtimeThreadsafe(&example);
    // As in the C library, tm_year counts years from 1900 and tm_mon counts months from 0.
    EXPECT_EQ(utc.tm_year, 124);
    EXPECT_EQ(utc.tm_mon, 2);
    EXPECT_EQ(utc.tm_mday, 5);
    EXPECT_EQ(utc.tm_hour, 14);
    EXPECT_EQ(utc.tm_min, 7);
    EXPECT_EQ(utc.tm_sec, 9);

    // Local fields depend on the time zone, so they are compared with localtime_r for the same
    // instant, and mktime must map the result back to the same time_t.
    std::tm expected_local{};
    ASSERT_NE(localtime_r(&example, &expected_local), nullptr);
    std::tm local = common::localtimeThreadsafe(&example);
    EXPECT_EQ(local.tm_hour, expected_local.tm_hour);
    EXPECT_EQ(local.tm_isdst, expected_local.tm_isdst);
    EXPECT_EQ(std::mktime(&local), example);
}

TEST(CalendarTime, UnconvertibleTimeThrowsInsteadOfCrashing) {
    // The largest time_t lies beyond any year a tm can hold, so both conversions fail and must
    // report it as runtime_error.
    const std::time_t far_future = std::numeric_limits<std::time_t>::max();
    EXPECT_THROW(common::gmtimeThreadsafe(&far_future), std::runtime_error);
    EXPECT_THROW(common::localtimeThreadsafe(&far_future), std::runtime_error);
}

TEST(CalendarTime, CurrentDateTimeIsLocalTimeWithMilliseconds) {
    // The clock may tick between the two readings, so every second from before to after is a
    // candidate. Only the first 19 characters, without the milliseconds, are compared.
    const std::time_t before = std::time(nullptr);
    const std::string now = common::currentDateTime();
    const std::time_t after = std::time(nullptr);

    ASSERT_TRUE(std::regex_match(now, std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3})"))) << now;
    std::vector<std::string> candidates;
    for (std::time_t t = before; t <= after; ++t) {
        std::tm local{};
        localtime_r(&t, &local);
        char text[32];
        std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
        candidates.emplace_back(text);
    }
    EXPECT_NE(std::find(candidates.begin(), candidates.end(), now.substr(0, 19)), candidates.end()) << now;
}

}  // namespace
