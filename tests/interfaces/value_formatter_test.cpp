/*
 * Tests the configurable value formatter. With default settings, empty strings print empty,
 * booleans as 1 and 0, doubles with six decimals and infinities as inf. Set texts replace empty,
 * NaN and infinity output, and the precision settings behave differently with and without fixed
 * notation.
 */
#include "interfaces/value_formatter.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

TEST(ValueFormatter, DefaultsPrintPlainForms) {
    const common::ValueFormatter formatter;
    EXPECT_EQ(formatter.format(std::string()), "");
    EXPECT_EQ(formatter.format(true), "1");
    EXPECT_EQ(formatter.format(false), "0");
    // A signed char prints as a number, not as a character.
    EXPECT_EQ(formatter.format(static_cast<signed char>(-5)), "-5");
    EXPECT_EQ(formatter.format(0.1), "0.100000");
    // Without replacement texts NaN and infinities are printed as numbers.
    EXPECT_EQ(formatter.format(std::numeric_limits<double>::infinity()), "inf");
    EXPECT_EQ(formatter.format(-std::numeric_limits<float>::infinity()), "-inf");
}

TEST(ValueFormatter, SettingsChangeTheTexts) {
    common::ValueFormatter formatter;
    formatter.empty_text = "<empty>";
    formatter.nan_text = "nan!";
    formatter.positive_infinity_text = "+big";
    formatter.negative_infinity_text = "-big";
    EXPECT_EQ(formatter.format(std::string()), "<empty>");
    EXPECT_EQ(formatter.format(std::nanf("")), "nan!");
    EXPECT_EQ(formatter.format(std::numeric_limits<double>::infinity()), "+big");
    EXPECT_EQ(formatter.format(-std::numeric_limits<double>::infinity()), "-big");
    // A finite extreme value is not caught by the infinity texts; only the leading digits of the
    // double maximum are checked.
    EXPECT_EQ(formatter.format(std::numeric_limits<double>::max()).substr(0, 6), "179769");

    formatter.float_precision = 3;
    formatter.double_precision = 2;
    // Without fixed, precision counts significant digits: 1.23456f with 3 gives 1.23, and 1234.5
    // with 2 needs exponent form, 1.2e+03.
    EXPECT_EQ(formatter.format(1.23456f), "1.23");
    EXPECT_EQ(formatter.format(1234.5), "1.2e+03");
    formatter.fixed = true;
    // With fixed, precision counts decimals: 1.23456f rounds to 1.235, and 1234.5 pads to 1234.50.
    EXPECT_EQ(formatter.format(1.23456f), "1.235");
    EXPECT_EQ(formatter.format(1234.5), "1234.50");
}
