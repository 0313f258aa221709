/*
 * Keeps, for each of A, C, G and T, an optional motif, the offset of its modified base and a
 * MotifMatcher built from the two, all indexed through m_base_index. decode and set_context fill
 * these slots, and encode writes them back as colon-separated text. get_sequence_mask marks every
 * matcher hit. update_mask then adds the positions of motif-less bases whose probability reaches
 * the threshold, so it expects the mask that get_sequence_mask sized to the sequence.
 */
#include "vorn/bam/base_mod_context.h"

#include <stdexcept>

#include <boost/algorithm/string/classification.hpp>
#include <boost/algorithm/string/split.hpp>

#include "vorn/data_wrappers/base_mod_alphabet.h"

namespace vorn::bam {

namespace {

// Part i of a context text belongs to CANONICAL_BASES[i], the same order as the slots of
// m_base_index.
constexpr char CANONICAL_BASES[] = "ACGT";
constexpr char MODIFIED_BASE_MARK = 'X';
constexpr char NO_MOTIF_PART[] = "_";

}  // namespace

// Offsets start at zero, motifs empty and matchers null, so no base has a motif.
BaseModContext::BaseModContext() : m_base_index{{'A', 0}, {'C', 1}, {'G', 2}, {'T', 3}}, m_offsets{} {}

BaseModContext::~BaseModContext() = default;

bool BaseModContext::decode(const std::string& context) {
    std::vector<std::string> parts;
    boost::split(parts, context, boost::is_any_of(":"));
    // A text without exactly three colons fails here, before any slot changes; an empty text
    // splits into one part.
    if (parts.size() != NUM_BASES) {
        return false;
    }
    for (size_t i = 0; i < NUM_BASES; ++i) {
        // "_" also clears a motif set earlier.
        if (parts[i] == NO_MOTIF_PART) {
            m_motifs[i].clear();
            m_offsets[i] = 0;
            m_matchers[i].reset();
            continue;
        }
        // Only the first X counts as the mark.
        const size_t mark = parts[i].find(MODIFIED_BASE_MARK);
        if (mark == std::string::npos) {
            // Bases before this part keep the motifs already stored.
            return false;
        }
        std::string motif = parts[i];
        // Part 1 "XG" becomes motif "CG" with offset 0.
        motif[mark] = CANONICAL_BASES[i];
        // The matcher is built before motif is moved into m_motifs.
        m_matchers[i] = std::make_unique<MotifMatcher>(motif, mark);
        m_motifs[i] = std::move(motif);
        m_offsets[i] = mark;
    }
    return true;
}

std::string BaseModContext::encode() const {
    std::string text;
    for (size_t i = 0; i < NUM_BASES; ++i) {
        if (i > 0) {
            text += ':';
        }
        if (m_motifs[i].empty()) {
            text += NO_MOTIF_PART;
            continue;
        }
        std::string part = m_motifs[i];
        part[m_offsets[i]] = MODIFIED_BASE_MARK;
        text += part;
    }
    return text;
}

const std::string& BaseModContext::motif(char base) const {
    return m_motifs[m_base_index.at(base)];
}

uint64_t BaseModContext::motif_offset(char base) const {
    return m_offsets[m_base_index.at(base)];
}

void BaseModContext::set_context(std::string motif, uint64_t offset) {
    // A motif of zero or one letter leaves every slot as it was.
    if (motif.size() <= 1) {
        return;
    }
    // The slot follows the letter at the offset: "GCG" with offset 1 sets C.
    const auto base = m_base_index.find(motif.at(offset));
    if (base == m_base_index.end()) {
        throw std::runtime_error("Invalid motif string '" + motif + "'.");
    }
    const size_t index = base->second;
    m_matchers[index] = std::make_unique<MotifMatcher>(motif, offset);
    m_motifs[index] = std::move(motif);
    m_offsets[index] = offset;
}

std::vector<int32_t> BaseModContext::get_sequence_mask(const std::string& sequence) const {
    std::vector<int32_t> mask(sequence.size(), 0);
    for (const auto& matcher : m_matchers) {
        if (!matcher) {
            continue;
        }
        for (const uint64_t hit : matcher->get_motif_hits(sequence)) {
            if (hit < mask.size()) {
                mask[hit] = 1;
            }
        }
    }
    return mask;
}

void BaseModContext::update_mask(std::vector<int32_t>& mask, const std::string& sequence,
                                 const std::vector<std::string>& tokens,
                                 const data_wrappers::v2::VecView<const uint8_t>& probabilities,
                                 uint8_t threshold) const {
    if (tokens.empty()) {
        return;
    }
    const size_t num_channels = tokens.size();
    // Ten bases and three tokens need thirty probability bytes.
    if (mask.size() != sequence.size() || probabilities.size != num_channels * sequence.size()) {
        throw std::invalid_argument("Base modification mask, sequence and probabilities differ in size.");
    }
    // Until a canonical token appears, '\0' makes the m_base_index.at lookup below throw.
    char current_base = '\0';
    for (size_t channel = 0; channel < num_channels; ++channel) {
        if (data_wrappers::v2::is_canonical_base_token(tokens[channel])) {
            current_base = tokens[channel][0];
            continue;
        }
        // Bases with a motif are reported at their motif hits alone, whatever the probabilities.
        if (!m_motifs[m_base_index.at(current_base)].empty()) {
            continue;
        }
        for (size_t position = 0; position < sequence.size(); ++position) {
            // Position-major: with three channels, position 2, channel 1 is element 7, read at
            // element times stride.
            const size_t element = position * num_channels + channel;
            // Only sets entries to 1, so motif hits already in the mask stay.
            if (sequence[position] == current_base && probabilities.data[element * probabilities.stride] >= threshold) {
                mask[position] = 1;
            }
        }
    }
}

}  // namespace vorn::bam
