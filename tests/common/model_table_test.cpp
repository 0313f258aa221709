/*
 * Tests common::load_model, which reads a tab-separated table whose header names its columns and
 * fills four float vectors with one entry per row. Columns are found by name, not position. The
 * returned k comes from the row count, and the last vector is derived from two columns. The
 * fixture writes each table to a temporary file and deletes it in TearDown.
 */
#include "common/model_table.h"

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

struct ModelVectors {
    std::vector<float> level_mean, level_stdv, sd_mean, sd_stdv;
    // load_model returns k, and its error paths throw std::runtime_error.
    int load(const std::string& path) { return common::load_model(path, level_mean, level_stdv, sd_mean, sd_stdv); }
};

class ModelTable : public ::testing::Test {
protected:
    // A table whose four model columns are scattered among others; row r holds
    // level_mean r, level_stdv 1, sd_mean 2 and sd_stdv 4 unless a row is given explicitly.
    std::string write_model(size_t rows, const std::vector<std::pair<size_t, std::string>>& special = {}) {
        // The columns are out of order and mixed with kmer and weight after a leading '#' line, so
        // only a by-name lookup reads them correctly.
        std::string text = "# model\nkmer\tsd_stdv\tlevel_mean\tweight\tsd_mean\tlevel_stdv\n";
        for (size_t r = 0; r < rows; ++r) {
            std::string row = "K\t4\t" + std::to_string(r) + "\t9\t2\t1";
            // When an index appears twice in special, the last replacement wins.
            for (const auto& [index, replacement] : special) {
                if (index == r)
                    row = replacement;
            }
            text += row + "\n";
        }
        return write(text);
    }
    std::string write(const std::string& text) {
        // ctest runs each case in its own process, possibly at the same time: one file per process.
        m_path = ::testing::TempDir() + "model_table_test_" + std::to_string(::getpid()) + ".txt";
        std::ofstream(m_path, std::ios::binary) << text;
        return m_path;
    }
    void TearDown() override { std::remove(m_path.c_str()); }
    std::string m_path;
};

TEST_F(ModelTable, ReadsColumnsByNameAndDerivesFourthOutput) {
    ModelVectors model;
    // Row 3 has an empty level_mean and a non-numeric level_stdv; row 4 has trailing text after
    // 7.25 and an empty level_stdv.
    const auto path = write_model(256, {{3, "K\t0.5\t\t9\t1.5\tabc"}, {4, "K\t2\t7.25xyz\t9\t-1\t"}});
    EXPECT_EQ(model.load(path), 4);
    ASSERT_EQ(model.level_mean.size(), 256u);
    ASSERT_EQ(model.sd_stdv.size(), 256u);
    EXPECT_FLOAT_EQ(model.level_mean[10], 10.0f);
    EXPECT_FLOAT_EQ(model.level_stdv[10], 1.0f);
    // sd_mean is copied as read, while the output sd_stdv is sd_mean cubed divided by the file's
    // sd_stdv squared.
    EXPECT_FLOAT_EQ(model.sd_mean[10], 2.0f);
    EXPECT_FLOAT_EQ(model.sd_stdv[10], 0.5f);  // 2^3 / 4^2
    // Empty and non-numeric cells read as 0; text after a number is ignored.
    EXPECT_EQ(model.level_mean[3], 0.0f);
    EXPECT_EQ(model.level_stdv[3], 0.0f);
    EXPECT_FLOAT_EQ(model.sd_stdv[3], 13.5f);  // 1.5^3 / 0.5^2
    EXPECT_FLOAT_EQ(model.level_mean[4], 7.25f);
    EXPECT_EQ(model.level_stdv[4], 0.0f);
    EXPECT_FLOAT_EQ(model.sd_stdv[4], -0.25f);  // (-1)^3 / 2^2
}

TEST_F(ModelTable, RowCountGivesK) {
    // The row count must equal 4^k, from 4^3 = 64 up to 4^7 = 16384.
    const std::vector<std::pair<size_t, int>> lengths = {{64, 3}, {256, 4}, {1024, 5}, {4096, 6}, {16384, 7}};
    for (const auto& [rows, k] : lengths) {
        ModelVectors model;
        EXPECT_EQ(model.load(write_model(rows)), k) << rows;
        EXPECT_EQ(model.sd_stdv.size(), rows);
    }
}

TEST_F(ModelTable, OtherRowCountsFailAfterFillingTheVectors) {
    // Zero rows is rejected too, and 100 and 257 fall between powers of four.
    for (const size_t rows : {0u, 63u, 100u, 257u}) {
        ModelVectors model;
        try {
            model.load(write_model(rows));
            ADD_FAILURE() << rows << " rows accepted";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "Invalid model length.");
        }
        // The vectors are filled before the length check, so after the throw they hold every row,
        // with derived values.
        EXPECT_EQ(model.level_mean.size(), rows);
        if (rows > 0) {
            EXPECT_FLOAT_EQ(model.sd_stdv[0], 0.5f);
        }
    }
}

TEST_F(ModelTable, MissingColumnIsAnErrorThatLeavesTheVectorsAlone) {
    ModelVectors model;
    model.level_mean = {42.0f};
    // The header lacks sd_stdv. The failure comes before any vector is written, so level_mean
    // keeps its 42 and sd_stdv stays empty.
    const auto path = write("level_mean\tlevel_stdv\tsd_mean\n1\t2\t3\n");
    try {
        model.load(path);
        FAIL() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(e.what(), "Error: Column \"sd_stdv\" not found in file \"" + path + "\"");
    }
    EXPECT_EQ(model.level_mean, std::vector<float>{42.0f});
    EXPECT_TRUE(model.sd_stdv.empty());
}

TEST_F(ModelTable, UnreadableFileReportsTheOpenError) {
    ModelVectors model;
    // The error message quotes the path exactly as given.
    const std::string missing = ::testing::TempDir() + "no_such_model.txt";
    EXPECT_THROW(
            {
                try {
                    model.load(missing);
                } catch (const std::runtime_error& e) {
                    EXPECT_EQ(e.what(), "Error: Failed to open file \"" + missing + "\"");
                    throw;
                }
            },
            std::runtime_error);
}

}  // namespace
