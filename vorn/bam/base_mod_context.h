#pragma once

/**
 * @file base_mod_context.h
 * @brief Which positions of a read the base-modification tags report, per canonical base.
 *
 * A context text has four ":"-separated parts for A, C, G and T. A part is "_" (no motif: the
 * base's positions are reported when a probability reaches the threshold) or an IUPAC motif in
 * which one "X" marks the modified base (every occurrence of the motif is reported, whatever
 * its probability). "_:XG:_:_" gives C the motif "CG" with offset 0.
 *
 * Contexts come from the server. The client refuses a called read whose context is longer than
 * MAX_CONTEXT_LENGTH characters or has a part longer than MAX_MOTIF_LENGTH characters before
 * anything reaches the caller; this class itself takes any length.
 */

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "vorn/bam/motif_matcher.h"
#include "vorn/data_wrappers/array_views.h"

namespace vorn::bam {

class BaseModContext {
public:
    /** Longest part of a context a called read may carry, its "X" included. Real motifs are a
     *  handful of letters. */
    static constexpr size_t MAX_MOTIF_LENGTH = 1000;
    /** Longest context a called read may carry: four parts of the longest length and their
     *  separators. */
    static constexpr size_t MAX_CONTEXT_LENGTH = 4 * MAX_MOTIF_LENGTH + 3;

    /** A context with no motifs. */
    BaseModContext();
    ~BaseModContext();

    BaseModContext(const BaseModContext&) = delete;
    BaseModContext& operator=(const BaseModContext&) = delete;

    /**
     * @brief Takes the four motifs of a context text.
     * @return false, when the text has not exactly four parts (nothing changed) or a part is
     *         neither "_" nor holds an "X" (the bases before it already changed).
     * @throws std::out_of_range "_Map_base::at" for a motif letter outside the IUPAC codes.
     */
    bool decode(const std::string& context);

    /** The context as text; a context decoded from "_:XG:_:_" encodes to the same text. */
    std::string encode() const;

    /** @throws std::out_of_range "map::at" for a base other than A, C, G, T. */
    const std::string& motif(char base) const;
    /** @throws std::out_of_range "map::at" for a base other than A, C, G, T. */
    uint64_t motif_offset(char base) const;

    /**
     * @brief Sets the motif of the base found at @p offset of @p motif.
     *
     * A motif of at most one character is ignored.
     * @throws std::out_of_range when @p offset is not inside the motif.
     * @throws std::runtime_error "Invalid motif string '<motif>'." when the letter at the
     *         offset is not a canonical base.
     * @throws std::out_of_range "_Map_base::at" for a motif letter outside the IUPAC codes.
     */
    void set_context(std::string motif, uint64_t offset);

    /** One entry per position: 1 where a motif of any base hits, else 0. */
    std::vector<int32_t> get_sequence_mask(const std::string& sequence) const;

    /**
     * @brief Marks the positions of motif-less bases whose probability reaches @p threshold.
     *
     * @p tokens are the alphabet's channel tokens; @p probabilities holds
     * tokens.size() × sequence.size() bytes, position-major.
     * @throws std::out_of_range "map::at" when a modification code precedes every canonical
     *         token of the alphabet.
     * @throws std::invalid_argument when @p mask or @p probabilities do not fit the sequence
     *         and tokens.
     */
    void update_mask(std::vector<int32_t>& mask, const std::string& sequence, const std::vector<std::string>& tokens,
                     const data_wrappers::v2::VecView<const uint8_t>& probabilities, uint8_t threshold) const;

private:
    static constexpr size_t NUM_BASES = 4;

    std::map<char, size_t> m_base_index;
    std::array<std::string, NUM_BASES> m_motifs;
    std::array<uint64_t, NUM_BASES> m_offsets;
    std::array<std::unique_ptr<MotifMatcher>, NUM_BASES> m_matchers;
};

}  // namespace vorn::bam
