#include "vorn/bam/motif_matcher.h"

#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using vorn::bam::MotifMatcher;
using Hits = std::vector<uint64_t>;

TEST(MotifMatcher, FindsOverlappingHitsShiftedByTheOffset) {
    struct Case {
        std::string motif;
        uint64_t offset;
        std::string sequence;
        Hits hits;
    };
    const Case cases[] = {
            {"CG", 0, "CGCG", {0, 2}},
            {"CC", 0, "CCC", {0, 1}},
            {"CG", 0, "CGCGCG", {0, 2, 4}},
            {"GC", 1, "AGCAGC", {2, 5}},
            {"CG", 0, "", {}},
            {"CG", 0, "ACGT", {1}},
            {"CG", 0, "AAAA", {}},
            // T classes take U as well.
            {"YN", 0, "CAUGTT", {0, 2, 4}},
            {"CT", 0, "CUCT", {0, 2}},
            // Matching is case-sensitive.
            {"CG", 0, "cgCG", {2}},
            {"N", 0, "ACXT", {0, 1, 3}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(MotifMatcher(c.motif, c.offset).get_motif_hits(c.sequence), c.hits)
                << c.motif << " in " << c.sequence;
    }
}

TEST(MotifMatcher, EveryIupacCodeMatchesItsBases) {
    struct Case {
        char code;
        std::string matched;
    };
    const Case cases[] = {
            {'A', "A"},    {'C', "C"},    {'G', "G"},    {'T', "TU"},  {'R', "AG"},
            {'Y', "CTU"},  {'S', "CG"},   {'W', "ATU"},  {'K', "GTU"}, {'M', "AC"},
            {'B', "CGTU"}, {'D', "AGTU"}, {'H', "ACTU"}, {'V', "ACG"}, {'N', "ACGTU"},
    };
    const std::string all_bases = "ACGTU";
    for (const auto& c : cases) {
        const Hits hits = MotifMatcher(std::string(1, c.code), 0).get_motif_hits(all_bases);
        std::string matched;
        for (const auto hit : hits) {
            matched += all_bases[hit];
        }
        EXPECT_EQ(matched, c.matched) << c.code;
    }
}

TEST(MotifMatcher, RefusesLettersOutsideTheIupacCodes) {
    for (const std::string motif : {"CU", "cg", "XG", "C-G"}) {
        try {
            MotifMatcher matcher(motif, 0);
            ADD_FAILURE() << "accepted " << motif;
        } catch (const std::out_of_range& e) {
            EXPECT_STREQ(e.what(), "_Map_base::at") << motif;
        }
    }
}

TEST(MotifMatcher, AnEmptyMotifNeverReportsAPositionPastTheSequence) {
    EXPECT_EQ(MotifMatcher("", 0).get_motif_hits("AC"), (Hits{0, 1}));
    EXPECT_EQ(MotifMatcher("", 0).get_motif_hits(""), Hits{});
}

}  // namespace
