#pragma once

/**
 * @file motif_matcher.h
 * @brief Finds every occurrence of an IUPAC motif in a called sequence.
 *
 * Motif letters are the upper-case IUPAC nucleotide codes A C G T R Y S W K M B D H V N; a code
 * that allows T also allows U. Any other character (including "U", "X" and lower case) is refused.
 *
 * Motifs come from the server, so the matching is direct and bit-parallel: the cost of a search is
 * proportional to the sequence length times the motif length divided by 64, its memory to the
 * motif length, and its stack use does not depend on either.
 */

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vorn::bam {

class MotifMatcher {
public:
    /**
     * @param motif  IUPAC letters, for example "CG" or "YN".
     * @param offset position of the base of interest within the motif; added to every hit.
     * @throws std::out_of_range "_Map_base::at" for a letter outside the IUPAC table.
     */
    MotifMatcher(const std::string& motif, uint64_t offset);

    /** Start of every match plus the offset, in ascending order; overlapping matches all count
     *  ("CGCG" with "CG" gives 0 and 2). An empty motif matches at every position. */
    std::vector<uint64_t> get_motif_hits(const std::string& sequence) const;

private:
    size_t m_motif_length;
    size_t m_words;
    // One row of m_words 64-bit words per sequence letter (A, C, G, T, U, then any other
    // byte): bit i is set when motif letter i admits that letter.
    std::vector<uint64_t> m_masks;
    uint64_t m_offset;
};

}  // namespace vorn::bam
