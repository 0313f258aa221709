/*
 * Checks two SAM text builders. make_unmapped_sam_line fills a caller-owned string with an
 * eleven-column unmapped record, or leaves it untouched and reports an error.
 * generate_move_table_string renders a strided byte view as an "mv:B:c" optional field. Both take
 * their output and error strings by reference and return success as a bool, so each test checks
 * the flag, the message and whether the output changed.
 */
#include "vorn/bam/sam_line_utils.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using vorn::bam::util::generate_move_table_string;
using vorn::bam::util::make_unmapped_sam_line;
using vorn::data_wrappers::v2::VecView;

TEST(MakeUnmappedSamLine, WritesTheElevenFields) {
    std::string line;
    std::string error;
    ASSERT_TRUE(make_unmapped_sam_line(line, "read1", "ACGT", "IIII", error));
    // Flag 4 marks the read unmapped: reference, CIGAR and mate reference are "*", and the
    // positions, MAPQ and template length are 0.
    EXPECT_EQ(line, "read1\t4\t*\t0\t0\t*\t*\t0\t0\tACGT\tIIII");
    // An empty sequence and an empty quality string are each written as "*".
    ASSERT_TRUE(make_unmapped_sam_line(line, "read1", "", "", error));
    EXPECT_EQ(line, "read1\t4\t*\t0\t0\t*\t*\t0\t0\t*\t*");
}

TEST(MakeUnmappedSamLine, RefusesBadInputAndLeavesTheLineAlone) {
    struct Case {
        std::string name;
        std::string sequence;
        std::string qualities;
        std::string error;
    };
    const Case cases[] = {
            {"read1", "ACGT", "III", "sequence and qscore do not match size!"},
            // The size check comes first.
            {"", "ACGT", "III", "sequence and qscore do not match size!"},
            {"", "ACGT", "IIII", "Empty read_name string provided!"},
    };
    for (const auto& c : cases) {
        std::string line = "unchanged";
        std::string error;
        EXPECT_FALSE(make_unmapped_sam_line(line, c.name, c.sequence, c.qualities, error));
        EXPECT_EQ(error, c.error);
        // A failed call must not leave a half-written line behind.
        EXPECT_EQ(line, "unchanged");
    }
}

TEST(GenerateMoveTableString, WritesStrideAndMovesAsSignedBytes) {
    struct Case {
        std::vector<uint8_t> moves;
        int8_t stride;
        std::string expected;
    };
    // The field holds signed bytes, so a move value above 127 is split. It is written as value /
    // 127 copies of 127 followed by value % 127: 200 gives 127,73, 255 gives 127,127,1, 254 gives
    // 127,127,0 and 127 itself gives 127,0.
    const Case cases[] = {
            {{1, 0, 0, 1, 200}, 5, "mv:B:c,5,1,0,0,1,127,73"},
            {{127, 0}, 5, "mv:B:c,5,127,0,0"},
            {{126}, 5, "mv:B:c,5,126"},
            {{255}, 5, "mv:B:c,5,127,127,1"},
            {{254}, 5, "mv:B:c,5,127,127,0"},
            {{1}, -56, "mv:B:c,-56,1"},
    };
    for (const auto& c : cases) {
        std::string out;
        std::string error;
        ASSERT_TRUE(generate_move_table_string(out, VecView<const uint8_t>(c.moves.data(), c.moves.size(), 1), c.stride,
                                               error));
        EXPECT_EQ(out, c.expected);
    }
}

TEST(GenerateMoveTableString, FollowsTheViewStride) {
    const std::vector<uint8_t> interleaved = {1, 9, 0, 9, 1, 9};
    std::string out;
    std::string error;
    // The view reads elements 0, 2 and 4 and skips the 9s; the separate 2 argument is the stride
    // written at the front of the field.
    ASSERT_TRUE(generate_move_table_string(out, VecView<const uint8_t>(interleaved.data(), 3, 2), 2, error));
    EXPECT_EQ(out, "mv:B:c,2,1,0,1");
}

TEST(GenerateMoveTableString, RefusesAnEmptyMoveTable) {
    std::string out = "unchanged";
    std::string error;
    EXPECT_FALSE(generate_move_table_string(out, VecView<const uint8_t>(nullptr, 0, 1), 5, error));
    EXPECT_EQ(error, "Zero length move table provided to generate_move_table_string");
    EXPECT_EQ(out, "unchanged");
}

}  // namespace
