/*
 * Tests TextFile, which reads tab-separated text into a header of column names, one vector of
 * cells per column and a map from name to column position. read_input parses a stream, and Open
 * reads a file by path into the same members. Leading lines starting with '#' are skipped, a byte
 * order mark is dropped, and the first other line, even an empty one, is the header. Each
 * following line is a row whose cell count must match the header, or parsing stops with an error
 * naming the line.
 */
#include "common/text_file.h"

#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using Columns = std::vector<std::vector<std::string>>;
using Names = std::vector<std::string>;

// Reads from a string stream, so no file name is ever set.
common::TextFile parse(const std::string& text) {
    common::TextFile table;
    std::stringstream input(text);
    table.read_input(input);
    return table;
}

struct TableCase {
    const char* name;
    std::string text;
    Names header;
    Columns columns;
};

class TextFileParsing : public ::testing::TestWithParam<TableCase> {};

TEST_P(TextFileParsing, GivesHeaderAndColumns) {
    const auto& c = GetParam();
    const auto table = parse(c.text);
    EXPECT_EQ(table.m_header, c.header);
    EXPECT_EQ(table.m_columns, c.columns);
    EXPECT_TRUE(table.m_file_name.empty());
}

const std::string bom = "\xEF\xBB\xBF";

// An empty line counts as a header with one empty name, and every line after the header is data
// even if it starts with '#'; only one carriage return before each line feed is removed.
INSTANTIATE_TEST_SUITE_P(
        Cases, TextFileParsing,
        ::testing::Values(
                TableCase{"CommentsThenHeaderThenRow", "# one\n# two\nx\ty\n1\t2\n", {"x", "y"}, {{"1"}, {"2"}}},
                TableCase{"DoubleTabGivesEmptyName", "a\t\tb\n", {"a", "", "b"}, {{}, {}, {}}},
                TableCase{"BlankLineAmongCommentsIsHeader", "# c1\n\n# c2\nx\n", {""}, {{"# c2", "x"}}},
                TableCase{"EmptyText", "", {""}, {{}}}, TableCase{"CommentsOnly", "# c1\n# c2\n", {""}, {{}}},
                TableCase{"CommentWithoutLineFeed", "# c1", {""}, {{}}},
                TableCase{"CarriageReturnLineFeed", "x\ty\r\n1\t2\r\n3\t4\r\n", {"x", "y"}, {{"1", "3"}, {"2", "4"}}},
                TableCase{"ByteOrderMarkBeforeHeader", bom + "x\ty\n1\t2\n", {"x", "y"}, {{"1"}, {"2"}}},
                TableCase{"ByteOrderMarkBeforeComment", bom + "# c\nx\n1\n", {"x"}, {{"1"}}},
                TableCase{"HashRowIsData", "x\ty\n#1\t2\n", {"x", "y"}, {{"#1"}, {"2"}}},
                TableCase{"LastLineWithoutLineFeed", "x\ty\n1\t2", {"x", "y"}, {{"1"}, {"2"}}},
                TableCase{"EmptyCellsKept", "x\ty\n\t\n1\t\n", {"x", "y"}, {{"", "1"}, {"", ""}}},
                TableCase{"OnlyOneCarriageReturnDropped", "x\r\r\n1\r\r\n", {"x\r"}, {{"1\r"}}}),
        [](const auto& info) { return std::string(info.param.name); });

TEST(TextFileIndex, RepeatedNameMapsToLastPosition) {
    const auto table = parse("a\tb\ta\n");
    // With a repeated name, the later position wins: a maps to 2, while all three columns are
    // kept.
    EXPECT_EQ(table.m_column_index, (std::map<std::string, int>{{"a", 2}, {"b", 1}}));
    ASSERT_EQ(table.m_columns.size(), 3u);
}

struct BadRowCase {
    std::string text;
    std::string message;
    Columns kept;
};

TEST(TextFileRows, WrongCellCountNamesLineAndCounts) {
    // Lines are counted from the header as 1; an empty line is a row of one empty cell, and the
    // rows read before the bad one stay in the columns.
    const std::vector<BadRowCase> cases = {
            // The header is line 1 and the comments before it do not count.
            {"x\ty\n1\t2\n\n3\t4\n", "Error: Incomplete row in line 3: expecting 2 columns but got 1", {{"1"}, {"2"}}},
            {"# c\n# c\nx\ty\n1\n", "Error: Incomplete row in line 2: expecting 2 columns but got 1", {{}, {}}},
            {"x\n1\n2\t3\n", "Error: Incomplete row in line 3: expecting 1 columns but got 2", {{"1"}}},
    };
    for (const auto& c : cases) {
        common::TextFile table;
        std::stringstream input(c.text);
        try {
            table.read_input(input);
            ADD_FAILURE() << "no error for " << c.text;
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(e.what(), c.message);
        }
        EXPECT_EQ(table.m_columns, c.kept) << c.text;
    }
}

class TextFileOpen : public ::testing::Test {
protected:
    std::string write(const std::string& name, const std::string& text) {
        const auto path = ::testing::TempDir() + name;
        // Written in binary mode so line endings reach the file unchanged.
        std::ofstream(path, std::ios::binary) << text;
        m_paths.push_back(path);
        return path;
    }
    void TearDown() override {
        for (const auto& p : m_paths)
            std::remove(p.c_str());
    }
    std::vector<std::string> m_paths;
};

// Open replaces header, columns and index with those of the new file but leaves m_file_name as it
// was.
TEST_F(TextFileOpen, ReopenReplacesTableButNotFileName) {
    common::TextFile table;
    table.m_file_name = "kept";
    table.Open(write("text_file_first.txt", "a\tb\n1\t2\n"));
    table.Open(write("text_file_second.txt", "# c\nz\n9\n8"));
    EXPECT_EQ(table.m_header, Names{"z"});
    EXPECT_EQ(table.m_columns, (Columns{{"9", "8"}}));
    EXPECT_EQ(table.m_column_index, (std::map<std::string, int>{{"z", 0}}));
    EXPECT_EQ(table.m_file_name, "kept");
}

// A failed open clears the table that was read before, and the message puts the path in quotes.
TEST_F(TextFileOpen, MissingFileFailsWithQuotedPathAndLeavesTableEmpty) {
    common::TextFile table;
    table.Open(write("text_file_filled.txt", "a\n1\n"));
    const std::string missing = ::testing::TempDir() + "no_such_table.txt";
    try {
        table.Open(missing);
        FAIL() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(e.what(), "Error: Failed to open file \"" + missing + "\"");
    }
    EXPECT_TRUE(table.m_header.empty());
    EXPECT_TRUE(table.m_columns.empty());
    EXPECT_TRUE(table.m_column_index.empty());
}

}  // namespace
