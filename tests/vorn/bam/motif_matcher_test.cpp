/*
 * Tests MotifMatcher, which takes an IUPAC motif and an offset and returns every start position of
 * a match, overlapping ones included, shifted by the offset. Sequence letters are compared
 * case-sensitively, and codes that admit T also admit U. hits_by_comparison is a letter-by-letter
 * reference that the matcher must agree with, for motif lengths on both sides of 64 and 128. A
 * last case runs a motif of a hundred thousand letters.
 */
#include "vorn/bam/motif_matcher.h"

#include <random>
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
    // "GC" with offset 1 starts at 1 and 4 in "AGCAGC", which are reported as 2 and 5. For "YN", Y
    // takes the C at 0, the U at 2 and the T at 4, and the T at 5 has no letter after it.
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
        // Each code alone is run over "ACGTU", and the bases at its hits, in order, must spell its
        // admitted set.
        const Hits hits = MotifMatcher(std::string(1, c.code), 0).get_motif_hits(all_bases);
        std::string matched;
        for (const auto hit : hits) {
            matched += all_bases[hit];
        }
        EXPECT_EQ(matched, c.matched) << c.code;
    }
}

TEST(MotifMatcher, RefusesLettersOutsideTheIupacCodes) {
    // U is accepted only in sequences, never in motifs. Lowercase letters, X and '-' are refused
    // as well.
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
    // The empty motif matches at every index below the length, here 0 and 1, but not at 2.
    EXPECT_EQ(MotifMatcher("", 0).get_motif_hits("AC"), (Hits{0, 1}));
    EXPECT_EQ(MotifMatcher("", 0).get_motif_hits(""), Hits{});
}

// Every start at which each motif letter admits its base, by comparing letter for letter.
Hits hits_by_comparison(const std::string& motif, const std::string& sequence) {
    // Covers only N, Y, T and literal letters, which are the codes the random motifs below draw
    // from.
    const auto admits = [](char code, char base) {
        const std::string admitted = code == 'N'   ? "ACGTU"
                                     : code == 'Y' ? "CTU"
                                     : code == 'T' ? "TU"
                                                   : std::string(1, code);
        return admitted.find(base) != std::string::npos;
    };
    Hits hits;
    // A start is tried only while the whole motif fits in the rest of the sequence, so a motif
    // longer than the sequence yields no starts.
    for (size_t start = 0; start + motif.size() <= sequence.size(); ++start) {
        size_t matched = 0;
        while (matched < motif.size() && admits(motif[matched], sequence[start + matched])) {
            ++matched;
        }
        if (matched == motif.size()) {
            hits.push_back(start);
        }
    }
    return hits;
}

// Motifs around and across the 64-letter words the matcher works in, over
// sequences of few letters so that long matches occur.
TEST(MotifMatcher, AgreesWithLetterByLetterComparisonAcrossWordBoundaries) {
    // The fixed seed keeps the random motifs and sequences the same on every run.
    std::mt19937 rng(20);
    const auto random_text = [&rng](const std::string& letters, size_t length) {
        std::uniform_int_distribution<size_t> pick(0, letters.size() - 1);
        std::string text;
        for (size_t i = 0; i < length; ++i) {
            text += letters[pick(rng)];
        }
        return text;
    };
    for (const size_t motif_length : {1, 2, 63, 64, 65, 127, 128, 129, 200}) {
        for (int round = 0; round < 5; ++round) {
            // Eight Ns in eleven letters make most motif letters wildcards, so long matches do
            // occur over text drawn from "CTU".
            const std::string motif = random_text("NNNNNNNNYTC", motif_length);
            const std::string sequence = random_text("CTU", 2000);
            EXPECT_EQ(MotifMatcher(motif, 0).get_motif_hits(sequence), hits_by_comparison(motif, sequence))
                    << "motif of " << motif_length << " letters";
        }
    }
}

// A motif of any length a server may send takes no stack of its own: a
// pattern compiler that recursed once per letter ended the process here.
TEST(MotifMatcher, MotifsOfAHundredThousandLetters) {
    // The motif is 100000 letters ending in G, and the sequence is 100012 letters with G at 100000
    // and 100011. A match must end on a G, so matches start at 1 and 12.
    const std::string motif = std::string(99'999, 'N') + "G";
    const std::string sequence = std::string(100'000, 'A') + "G" + std::string(10, 'C') + "G";
    EXPECT_EQ(MotifMatcher(motif, 0).get_motif_hits(sequence), (Hits{1, 12}));
    // A motif longer than the sequence yields no hits, whatever the offset.
    EXPECT_EQ(MotifMatcher(motif, 7).get_motif_hits("ACGT"), Hits{});
}

}  // namespace
