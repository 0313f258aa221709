#include "vorn/bam/motif_matcher.h"

#include <array>
#include <stdexcept>
#include <unordered_map>

namespace vorn::bam {

namespace {

constexpr size_t WORD_BITS = 64;
// The row of masks for any byte that is not a sequence letter: it matches no motif letter.
constexpr uint8_t OTHER_BYTE = 5;

// The sequence letters each IUPAC code admits.
const std::unordered_map<char, std::string> IUPAC_CODES = {
        {'A', "A"},    {'C', "C"},    {'G', "G"},    {'T', "TU"},  {'R', "AG"},
        {'Y', "CTU"},  {'S', "GC"},   {'W', "ATU"},  {'K', "GTU"}, {'M', "AC"},
        {'B', "CGTU"}, {'D', "AGTU"}, {'H', "ACTU"}, {'V', "ACG"}, {'N', "ACGTU"},
};

constexpr std::array<uint8_t, 256> make_mask_rows() {
    std::array<uint8_t, 256> rows{};
    for (auto& row : rows) {
        row = OTHER_BYTE;
    }
    rows['A'] = 0;
    rows['C'] = 1;
    rows['G'] = 2;
    rows['T'] = 3;
    rows['U'] = 4;
    return rows;
}

// The row of masks of each byte of a sequence.
constexpr std::array<uint8_t, 256> MASK_ROW = make_mask_rows();

const std::string& admitted_letters(char code) {
    const auto found = IUPAC_CODES.find(code);
    if (found == IUPAC_CODES.end()) {
        throw std::out_of_range("_Map_base::at");
    }
    return found->second;
}

}  // namespace

MotifMatcher::MotifMatcher(const std::string& motif, uint64_t offset)
        : m_motif_length(motif.size()), m_words((motif.size() + WORD_BITS - 1) / WORD_BITS),
          m_masks((OTHER_BYTE + 1) * m_words, 0), m_offset(offset) {
    for (size_t position = 0; position < motif.size(); ++position) {
        const uint64_t bit = uint64_t{1} << (position % WORD_BITS);
        for (const char letter : admitted_letters(motif[position])) {
            m_masks[MASK_ROW[static_cast<unsigned char>(letter)] * m_words + position / WORD_BITS] |= bit;
        }
    }
}

std::vector<uint64_t> MotifMatcher::get_motif_hits(const std::string& sequence) const {
    std::vector<uint64_t> hits;
    if (m_motif_length == 0) {
        for (uint64_t position = 0; position < sequence.size(); ++position) {
            hits.push_back(position + m_offset);
        }
        return hits;
    }
    // Shift-and: after position j, bit i of the state is set when motif letters 0 to i match
    // the i + 1 bases ending at j. Every position may start a match, so a 1 enters at bit 0.
    std::vector<uint64_t> state(m_words, 0);
    const uint64_t last_letter = uint64_t{1} << ((m_motif_length - 1) % WORD_BITS);
    for (size_t position = 0; position < sequence.size(); ++position) {
        const uint64_t* mask = &m_masks[MASK_ROW[static_cast<unsigned char>(sequence[position])] * m_words];
        uint64_t carry = 1;
        for (size_t word = 0; word < m_words; ++word) {
            const uint64_t before = state[word];
            state[word] = ((before << 1) | carry) & mask[word];
            carry = before >> (WORD_BITS - 1);
        }
        if ((state[m_words - 1] & last_letter) != 0) {
            hits.push_back(position + 1 - m_motif_length + m_offset);
        }
    }
    return hits;
}

}  // namespace vorn::bam
