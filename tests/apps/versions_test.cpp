/*
 * Checks the version tags from apps. The three fixed tags are compared by number and by text. The
 * software version is checked for its numbers, for a text with nine lowercase hex digits after
 * '+', and for matching application_version_string(). A tag made from a negative minor is checked
 * to keep its minus sign.
 */
#include "apps/versions.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using testing::MatchesRegex;

TEST(Versions, FixedVersionsHaveTheirNumbersAndTexts) {
    // Each case pairs a tag with the numbers and text it must carry, and the text also labels any
    // failing number check.
    const struct {
        apps::VersionTag tag;
        int major, minor, patch;
        const char* text;
    } cases[] = {
            {apps::data_wrappers_version(), 2, 0, 0, "2.0.0"},
            {apps::api_version(), 8, 0, 0, "8.0.0"},
            {apps::protocol_version(), 20, 0, 0, "20.0.0"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.tag.major, c.major) << c.text;
        EXPECT_EQ(c.tag.minor, c.minor) << c.text;
        EXPECT_EQ(c.tag.patch, c.patch) << c.text;
        EXPECT_EQ(c.tag.text, c.text);
    }
}

TEST(Versions, SoftwareVersionCarriesNineHexDigitsOfTheRevision) {
    const apps::VersionTag software = apps::software_version();
    EXPECT_EQ(software.major, 7);
    EXPECT_EQ(software.minor, 4);
    EXPECT_EQ(software.patch, 12);
    // MatchesRegex must match the whole text, so after '7.4.12+' there must be exactly nine
    // lowercase hex digits and nothing else.
    EXPECT_THAT(software.text, MatchesRegex("7\\.4\\.12\\+[0-9a-f]{9}"));
    EXPECT_EQ(software.text, apps::application_version_string());
}

TEST(Versions, TagTextKeepsTheSignOfNegativeNumbers) {
    const apps::VersionTag tag = apps::make_version_tag(1, -2, 3);
    EXPECT_EQ(tag.text, "1.-2.3");
    EXPECT_EQ(tag.minor, -2);
}

}  // namespace
