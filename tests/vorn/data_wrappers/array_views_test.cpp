/*
 * Tests the bounds and stride rules of the VecView and MatView wrappers. Construction refuses zero
 * strides and a null pointer with elements. submatrix derives a child whose row stride is the
 * parent's multiplied by the row step, and refuses any child whose first-to-last element span
 * leaves the parent's memory. In the fixture's 4 × 3 matrix every element equals its flat offset,
 * so each expected value is also its offset from the start.
 */
#include "vorn/data_wrappers/array_views.h"

#include <array>
#include <numeric>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace v2 = vorn::data_wrappers::v2;
using testing::HasSubstr;
using testing::StartsWith;
using testing::StrEq;
using testing::ThrowsMessage;

TEST(VecView, RejectsZeroStrideAndNullDataWithElements) {
    int value = 0;
    EXPECT_THAT([&] { v2::VecView<int>(&value, 1, 0); },
                ThrowsMessage<std::runtime_error>(StrEq("Stride cannot be zero.")));
    EXPECT_THAT([&] { v2::VecView<int>(nullptr, 1, 1); },
                ThrowsMessage<std::runtime_error>(StrEq("Cannot view nullptr with size > 0")));
    EXPECT_EQ(v2::VecView<int>(nullptr, 0, 1).size, 0u);
}

class MatViewTest : public testing::Test {
protected:
    MatViewTest() { std::iota(bytes.begin(), bytes.end(), uint8_t{0}); }

    // A 4 × 3 matrix holding 0..11 row after row.
    std::array<uint8_t, 12> bytes{};
    // The arguments here are the data, 4 rows, 3 columns, row stride 3 and column stride 1.
    v2::MatView<uint8_t> matrix = v2::MatView<uint8_t>::view(bytes.data(), 4, 3, 3, 1);
};

TEST_F(MatViewTest, SubmatrixSelectsRowsInsideTheParent) {
    const auto rows = matrix.submatrix(1, 0, 2, 3, 1, 1);
    EXPECT_EQ(rows.data, bytes.data() + 3);
    EXPECT_EQ(rows.rows, 2u);
    EXPECT_EQ(rows.cols, 3u);
    // Row 1, column 2 of the child is parent row 2, column 2, at offset 2 × 3 + 2 = 8.
    EXPECT_EQ(rows(1, 2), 8);

    const auto every_other = matrix.submatrix(0, 1, 2, 2, 2, 1);
    EXPECT_EQ(every_other.row_stride, 6);
    // Starting at column 1 with a row step of 2, child (1, 0) is parent (2, 1), at offset 7.
    EXPECT_EQ(every_other(1, 0), 7);
}

TEST_F(MatViewTest, NegativeStepWalksBackwardsWithinTheParent) {
    // The step is unsigned, so -1 arrives as its wrapped value and becomes a row stride of -3.
    const size_t backwards = static_cast<size_t>(-1);
    const auto reversed = matrix.submatrix(3, 0, 4, 3, backwards, 1);
    EXPECT_EQ(reversed.row_stride, -3);
    EXPECT_EQ(reversed(0, 0), 9);
    // Child row 3 is parent row 0, so child (3, 2) is at offset 2.
    EXPECT_EQ(reversed(3, 2), 2);
}

TEST_F(MatViewTest, SubmatrixBeyondTheParentIsRefusedWithBothRanges) {
    const void* low = bytes.data();
    const void* high = bytes.data() + 11;
    const void* sub_low = bytes.data() + 6;
    const void* sub_high = bytes.data() + 14;
    std::ostringstream expected;
    expected << "MatView submatrix cannot access wider memory than parent matrix: full range is " << low << ".." << high
             << ", sub-range is " << sub_low << ".." << sub_high << ".";

    // Rows 2 to 4 would span offsets 6 to 14, past the parent's last offset 11; the message gives
    // both inclusive ranges as addresses.
    EXPECT_THAT([&] { matrix.submatrix(2, 0, 3, 3, 1, 1); }, ThrowsMessage<std::out_of_range>(StrEq(expected.str())));
    // Starting at offset 10, three columns would end at offset 12.
    EXPECT_THAT([&] { matrix.submatrix(3, 1, 1, 3, 1, 1); },
                ThrowsMessage<std::out_of_range>(StartsWith("MatView submatrix cannot access wider memory")));
    // Walking back from row 0 would start the span before the parent's first element.
    EXPECT_THAT([&] { matrix.submatrix(0, 0, 2, 3, static_cast<size_t>(-1), 1); },
                ThrowsMessage<std::out_of_range>(HasSubstr("sub-range is")));
}

TEST_F(MatViewTest, ZeroStridesAreRefused) {
    EXPECT_THAT([&] { v2::MatView<uint8_t>::view(bytes.data(), 4, 3, 0, 1); },
                ThrowsMessage<std::runtime_error>(StrEq("Strides (0,1) cannot be zero.")));
    EXPECT_THAT([&] { v2::MatView<uint8_t>::view(bytes.data(), 4, 3, 3, 0); },
                ThrowsMessage<std::runtime_error>(StrEq("Strides (3,0) cannot be zero.")));
    // A zero row step gives the child a zero row stride, which raises the same error as view.
    EXPECT_THAT([&] { matrix.submatrix(0, 0, 1, 1, 0, 1); },
                ThrowsMessage<std::runtime_error>(StrEq("Strides (0,1) cannot be zero.")));
}
