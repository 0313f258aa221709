/*
 * Tests for the barcode naming helpers. generate_normalised_id fills a pattern that has one %i
 * conversion, generate_dual_normalised_id joins two ids into one name, and extract_dual_barcodes
 * splits such a name back. The last test chains all three and shows that the round trip keeps only
 * two characters of each id.
 */
#include "vorn/util/barcode_naming.h"

#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

namespace bn = vorn::util::barcode_naming;

namespace {

struct NamingCase {
    std::string pattern;
    int32_t index;
    bool naming_flag;
    std::string expected;
};

TEST(GenerateNormalisedId, FillsThePatternAndAppendsTheVariantSuffixOnlyToTwelve) {
    // The pattern takes one %i with an optional zero-padded width of up to 64. The flag appends
    // "a" after the whole filled pattern, and only for index 12: "%02i_x" with 12 gives "12_xa".
    const NamingCase cases[] = {
            {"barcode%02i", 3, false, "barcode03"},
            {"barcode%02i", 12, true, "barcode12a"},
            {"barcode%02i", 12, false, "barcode12"},
            {"barcode%02i", 11, true, "barcode11"},
            {"BC%i", 7, false, "BC7"},
            {"%03i_x", 4, false, "004_x"},
            {"%02i_x", 12, true, "12_xa"},
            {"barcode%02i", -1, false, "barcode-1"},
            {"bc%i", 2147483647, false, "bc2147483647"},
            {"%064i", 1, false, std::string(63, '0') + "1"},
            {"%00002i", 5, false, "05"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(bn::generate_normalised_id(c.pattern, c.index, c.naming_flag), c.expected)
                << c.pattern << " " << c.index << " " << c.naming_flag;
    }
}

TEST(GenerateNormalisedId, RefusesPatternsWithoutExactlyOneIntegerConversion) {
    // The refused patterns include %d, a minus flag, an escaped percent, two conversions, a
    // conversion cut off after its width, and widths of 65 and more, up to ones beyond the int
    // range.
    const std::string refused[] = {
            "",
            "barcode",
            "barcode%",
            "barcode%02d",
            "barcode%-2i",
            "barcode%%02i",
            "%02i%02i",
            "barcode%s",
            "barcode%02",
            // Field widths a server could use to make the client allocate without bound.
            "barcode%065i",
            "barcode%999999999i",
            "barcode%99999999999999999999i",
    };
    for (const auto& pattern : refused) {
        try {
            bn::generate_normalised_id(pattern, 1, false);
            ADD_FAILURE() << "accepted " << pattern;
        } catch (const std::runtime_error& e) {
            // Every refusal is a runtime_error whose message ends with the pattern itself.
            EXPECT_EQ(std::string(e.what()), "Invalid normalised pattern: " + pattern);
        }
    }
}

TEST(GenerateDualNormalisedId, JoinsTheLastTwoCharactersOfEachId) {
    // Each id contributes only its last two characters: "barcode12a" gives "2a", and "11" is used
    // whole.
    EXPECT_EQ(bn::generate_dual_normalised_id("barcode01", "barcode02"), "barcode_external01_internal02");
    EXPECT_EQ(bn::generate_dual_normalised_id("barcode12a", "11"), "barcode_external2a_internal11");
    // An id shorter than two characters throws out_of_range.
    EXPECT_THROW(bn::generate_dual_normalised_id("1", "barcode02"), std::out_of_range);
    EXPECT_THROW(bn::generate_dual_normalised_id("barcode01", ""), std::out_of_range);
}

TEST(ExtractDualBarcodes, WithAPatternRenamesBothBarcodes) {
    const std::string pattern = "barcode%02i";
    struct Case {
        std::string name;
        std::string outer;
        std::string inner;
    };
    // With a pattern, each token after "external" and "internal" is read as an integer and
    // rendered through the pattern. A negative number is accepted, and a trailing "a" is accepted
    // but reproduced only when the number is 12.
    const Case cases[] = {
            {"barcode_external01_internal02", "barcode01", "barcode02"},
            {"barcode_external12a_internal03", "barcode12a", "barcode03"},
            {"barcode_external-1_internal02", "barcode-1", "barcode02"},
            // A trailing "a" is only the naming flag: it shows on barcode 12 alone.
            {"barcode_external05a_internal07", "barcode05", "barcode07"},
    };
    for (const auto& c : cases) {
        std::string outer = "unset";
        std::string inner = "unset";
        EXPECT_TRUE(bn::extract_dual_barcodes(c.name, &pattern, outer, inner)) << c.name;
        EXPECT_EQ(outer, c.outer) << c.name;
        EXPECT_EQ(inner, c.inner) << c.name;
    }
}

TEST(ExtractDualBarcodes, WithoutAPatternReturnsTheNameTokens) {
    std::string outer;
    std::string inner;
    // Without a pattern the outputs are the tokens between underscores, prefix included, and they
    // are not checked to be numeric.
    EXPECT_TRUE(bn::extract_dual_barcodes("barcode_external01_internal02", nullptr, outer, inner));
    EXPECT_EQ(outer, "external01");
    EXPECT_EQ(inner, "internal02");
    EXPECT_TRUE(bn::extract_dual_barcodes("barcode_externalxy_internal02", nullptr, outer, inner));
    EXPECT_EQ(outer, "externalxy");
    EXPECT_EQ(inner, "internal02");
}

TEST(ExtractDualBarcodes, RejectsOtherNamesAndLeavesTheOutputsAlone) {
    const std::string pattern = "barcode%02i";
    struct Case {
        std::string name;
        const std::string* pattern;
    };
    // Rejected names have an empty token, other case or word order, extra underscores or a missing
    // inner part. With a pattern, a token is also rejected when it is not a plain integer: a plus
    // sign, a space, a letter, or a value beyond the int32 range.
    const Case cases[] = {
            {"barcode_external_internal02", &pattern},
            {"barcode_external_internal02", nullptr},
            {"Barcode_external01_internal02", nullptr},
            {"barcode_external01_internal02_", nullptr},
            {"_barcode_external01_internal02", nullptr},
            {"barcode_internal01_external02", nullptr},
            {"barcode_external01", nullptr},
            {"", nullptr},
            {"barcode_externalxy_internal02", &pattern},
            {"barcode_external01_internal+2", &pattern},
            {"barcode_external01_internal 2", &pattern},
            {"barcode_external01_internala", &pattern},
            {"barcode_external99999999999_internal02", &pattern},
    };
    for (const auto& c : cases) {
        std::string outer = "outer";
        std::string inner = "inner";
        // A rejected name must leave both outputs as the caller set them.
        EXPECT_FALSE(bn::extract_dual_barcodes(c.name, c.pattern, outer, inner)) << c.name;
        EXPECT_EQ(outer, "outer") << c.name;
        EXPECT_EQ(inner, "inner") << c.name;
    }
}

TEST(ExtractDualBarcodes, PassesOnAnInvalidPatternWithTheOutputsUnchanged) {
    const std::string pattern = "barcode%d";
    std::string outer = "outer";
    std::string inner = "inner";
    // An invalid pattern throws runtime_error instead of returning false, before either output is
    // written.
    EXPECT_THROW(bn::extract_dual_barcodes("barcode_external01_internal02", &pattern, outer, inner),
                 std::runtime_error);
    EXPECT_EQ(outer, "outer");
    EXPECT_EQ(inner, "inner");
}

TEST(DualBarcodeNames, KeepOnlyTwoCharactersOfEachIdThroughExtraction) {
    const std::string pattern = "barcode%02i";
    const std::string name = bn::generate_dual_normalised_id(bn::generate_normalised_id(pattern, 5, false),
                                                             bn::generate_normalised_id(pattern, 12, true));
    // Barcode 12 with the flag becomes "barcode12a", and only "2a" enters the name, so extraction
    // reads it as 2 and yields "barcode02".
    EXPECT_EQ(name, "barcode_external05_internal2a");
    std::string outer;
    std::string inner;
    ASSERT_TRUE(bn::extract_dual_barcodes(name, &pattern, outer, inner));
    EXPECT_EQ(outer, "barcode05");
    EXPECT_EQ(inner, "barcode02");
}

}  // namespace
