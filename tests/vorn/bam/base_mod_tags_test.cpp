/*
 * Tests generate_modbase_string. It turns a sequence, a whitespace-separated alphabet, an optional
 * motif context and position-major probability bytes into MM, ML and MN tag text. In the alphabet,
 * each canonical base is followed by its modification codes. A base with a motif reports exactly
 * its motif hits, with "?" after the code. A base without a motif reports the positions whose byte
 * reaches the threshold, with ".". For each code, MM lists how many positions of that base are
 * skipped before each reported one. ML holds the reported bytes in the same order, and MN is the
 * sequence length.
 */
#include "vorn/bam/base_mod_tags.h"

#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "vorn/data_wrappers/base_mod_alphabet.h"

namespace {

using vorn::bam::util::generate_modbase_string;
using vorn::data_wrappers::v2::base_mod_channel_count;
using vorn::data_wrappers::v2::split_base_mod_alphabet;
using vorn::data_wrappers::v2::VecView;
using Bytes = std::vector<uint8_t>;

VecView<const uint8_t> view_of(const Bytes& bytes) {
    return VecView<const uint8_t>(bytes.data(), bytes.size(), 1);
}

struct Generated {
    bool ok;
    std::string out;
    std::string error;
};

Generated generate(const std::string& sequence, const std::string& alphabet, const std::string& context,
                   const Bytes& probabilities, uint8_t threshold) {
    // out starts as "unset" so that a test can tell whether the function wrote to it at all.
    Generated result{false, "unset", ""};
    result.ok = generate_modbase_string(result.out, sequence, alphabet, context, view_of(probabilities), threshold,
                                        result.error);
    return result;
}

// "CACGC" with alphabet "A C m G T": channel 2 ("m") holds 200, 10, 255 at the Cs.
const Bytes CACGC_PROBABILITIES = {0, 0, 200, 0, 0,  //
                                   0, 0, 0,   0, 0,  //
                                   0, 0, 10,  0, 0,  //
                                   0, 0, 0,   0, 0,  //
                                   0, 0, 255, 0, 0};

TEST(GenerateModbaseString, ReportsPositionsReachingTheThresholdOrHitByTheMotif) {
    struct Case {
        std::string context;
        uint8_t threshold;
        std::string expected;
    };
    // At threshold 128, the Cs at 0 and 4 pass. MM gives 0 for the first C and 1 for the one C
    // skipped before the third, and ML gives their bytes, 200 and 255. The "_:XG:_:_" case reports
    // only the CG at 2, with byte 10, although that byte is below the threshold and the other two
    // Cs are above it.
    const Case cases[] = {
            {"", 128, "MM:Z:C+m.,0,1;\tML:B:C,200,255\tMN:i:5"},
            {"_:XG:_:_", 128, "MM:Z:C+m?,1;\tML:B:C,10\tMN:i:5"},
            // Equality reaches the threshold.
            {"", 200, "MM:Z:C+m.,0,1;\tML:B:C,200,255\tMN:i:5"},
            {"", 201, "MM:Z:C+m.,2;\tML:B:C,255\tMN:i:5"},
            {"", 255, "MM:Z:C+m.,2;\tML:B:C,255\tMN:i:5"},
            {"", 0, "MM:Z:C+m.,0,0,0;\tML:B:C,200,10,255\tMN:i:5"},
            // A motif-less base keeps its threshold beside another base's motif.
            {"_:_:XC:_", 128, "MM:Z:C+m.,0,1;\tML:B:C,200,255\tMN:i:5"},
    };
    for (const auto& c : cases) {
        // Five channels over five positions make the 25 bytes that the size check expects.
        const Generated result = generate("CACGC", "A C m G T", c.context, CACGC_PROBABILITIES, c.threshold);
        EXPECT_TRUE(result.ok) << result.error;
        EXPECT_EQ(result.out, c.expected) << "context '" << c.context << "' threshold " << int(c.threshold);
    }
}

TEST(GenerateModbaseString, WithoutContextOverloadMatchesAnEmptyContext) {
    std::string out;
    std::string error;
    ASSERT_TRUE(generate_modbase_string(out, "CACGC", "A C m G T", view_of(CACGC_PROBABILITIES), 128, error));
    EXPECT_EQ(out, "MM:Z:C+m.,0,1;\tML:B:C,200,255\tMN:i:5");
}

TEST(GenerateModbaseString, OverlappingMotifHitsAreAllReported) {
    const Bytes probabilities(6 * 5, 7);
    // Every byte is 7, below the threshold of 255, so the three reported Cs come only from the CG
    // hits at 0, 2 and 4.
    const Generated result = generate("CGCGCG", "A C m G T", "_:XG:_:_", probabilities, 255);
    ASSERT_TRUE(result.ok);
    EXPECT_EQ(result.out, "MM:Z:C+m?,0,0,0;\tML:B:C,7,7,7\tMN:i:6");
}

TEST(GenerateModbaseString, CodesOfOneBaseShareTheirPositionsButNotTheirBytes) {
    // Channels "C m h": position 0 passes by m, position 2 by h, position 1 by neither.
    const Bytes probabilities = {0, 200, 1,  //
                                 0, 5,   6,  //
                                 0, 3,   150};
    // A position is reported once any code of its base passes, and then every code of that base
    // lists it with its own byte. So m gives 200 and 3, h gives 1 and 150, and ML keeps all of m's
    // bytes before h's.
    const Generated result = generate("CCC", "C m h", "", probabilities, 128);
    ASSERT_TRUE(result.ok);
    EXPECT_EQ(result.out, "MM:Z:C+m.,0,1;C+h.,0,1;\tML:B:C,200,3,1,150\tMN:i:3");
}

TEST(GenerateModbaseString, OnlyTheCanonicalLetterItselfIsReportedForAMotifMatchingU) {
    // The motif "TA" matches "UA" too, but U positions are not positions of T.
    const Bytes probabilities(4 * 2, 9);
    // MM counts only the positions of T, so delta 0 is the T at 0. The hit on "UA" at 2 is not
    // listed.
    const Generated result = generate("TAUA", "T x", "_:_:_:XA", probabilities, 255);
    ASSERT_TRUE(result.ok);
    EXPECT_EQ(result.out, "MM:Z:T+x?,0;\tML:B:C,9\tMN:i:4");
}

TEST(GenerateModbaseString, AlphabetsWithoutModificationCodes) {
    struct Case {
        std::string sequence;
        std::string alphabet;
        Bytes probabilities;
        std::string expected;
    };
    // An alphabet without codes yields empty MM and ML bodies. An empty sequence still lists its
    // code, with no positions, and gives MN of 0.
    const Case cases[] = {
            {"ACGT", "A C G T", Bytes(16, 255), "MM:Z:\tML:B:C\tMN:i:4"},
            {"ACGT", "", Bytes{}, "MM:Z:\tML:B:C\tMN:i:4"},
            {"", "A C m G T", Bytes{}, "MM:Z:C+m.;\tML:B:C\tMN:i:0"},
    };
    for (const auto& c : cases) {
        const Generated result = generate(c.sequence, c.alphabet, "", c.probabilities, 0);
        EXPECT_TRUE(result.ok) << c.alphabet;
        EXPECT_EQ(result.out, c.expected) << c.alphabet;
    }
}

TEST(GenerateModbaseString, ValidatesModificationCodes) {
    for (const std::string code : {"123", "7", "a", "Z"}) {
        // Each of these codes is written as given after "C+": a digit string and single letters of
        // either case.
        const Generated result = generate("CC", "C " + code, "", Bytes(4, 255), 0);
        EXPECT_TRUE(result.ok) << code;
        EXPECT_EQ(result.out, "MM:Z:C+" + code + ".,0,0;\tML:B:C,255,255\tMN:i:2");
    }
    for (const std::string code : {"mh", "m1", "1m", "-", "+"}) {
        // The bad code comes after m, whose part is already written when the call fails.
        const Generated result = generate("CC", "C m " + code, "", Bytes(6, 255), 0);
        EXPECT_FALSE(result.ok) << code;
        EXPECT_EQ(result.error, "Invalid modified base code: " + code);
        EXPECT_EQ(result.out, "MM:Z:C+m.,0,0;") << "the text built before the bad code stays";
    }
}

TEST(GenerateModbaseString, RefusesProbabilitiesOfTheWrongSize) {
    // Twenty-four bytes against 5 channels times 5 positions is refused before anything is
    // written, so out keeps "unset".
    const Generated result = generate("CACGC", "A C m G T", "", Bytes(24, 0), 0);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.error,
              "Mismatch between modbase_probs size and sequence length * num channels in modbase_alphabet!");
    EXPECT_EQ(result.out, "unset");
}

TEST(GenerateModbaseString, ThrowsForBadContextsAndCodesBeforeAnyBase) {
    // exception_tag is passed only for its type, which the catch clause uses.
    const auto expect_throw = [](const std::string& alphabet, const std::string& context, const char* what,
                                 auto exception_tag) {
        using Exception = decltype(exception_tag);
        // Ten bytes match two positions of five channels, so the size check passes and the throw
        // can only come from the context or the alphabet.
        const Bytes probabilities(5 * 2, 0);
        try {
            generate("CG", alphabet, context, probabilities, 0);
            ADD_FAILURE() << "no exception for '" << alphabet << "' '" << context << "'";
        } catch (const Exception& e) {
            EXPECT_STREQ(e.what(), what);
        }
    };
    // Bad contexts throw instead of returning false. Three parts, or a part without X, give
    // runtime_error. A U in a motif, or a code before any base, gives out_of_range.
    expect_throw("A C m G T", "_:XG:_", "Invalid base modification context string.", std::runtime_error(""));
    expect_throw("A C m G T", "_:CG:_:_", "Invalid base modification context string.", std::runtime_error(""));
    expect_throw("A C m G T", "_:XU:_:_", "_Map_base::at", std::out_of_range(""));
    expect_throw("m A C G T", "", "map::at", std::out_of_range(""));
}

TEST(BaseModAlphabet, CountsWhitespaceSeparatedTokens) {
    struct Case {
        std::string alphabet;
        size_t channels;
    };
    const Case cases[] = {
            {"A C m G T", 5}, {"", 0}, {"   ", 0}, {"A", 1}, {" A  C\tm\nh ", 4}, {"A C m h G T", 6}, {"A\vC\fm\rh", 4},
    };
    // Tokens split on any whitespace, including vertical tab, form feed and carriage return. An
    // empty or blank alphabet has no tokens.
    for (const auto& c : cases) {
        EXPECT_EQ(base_mod_channel_count(c.alphabet), c.channels) << "'" << c.alphabet << "'";
        EXPECT_EQ(split_base_mod_alphabet(c.alphabet).size(), c.channels);
    }
    EXPECT_EQ(split_base_mod_alphabet(" A  C\tm"), (std::vector<std::string>{"A", "C", "m"}));
}

}  // namespace
