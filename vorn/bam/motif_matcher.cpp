#include "vorn/bam/motif_matcher.h"

#include <stdexcept>
#include <unordered_map>

namespace vorn::bam {

namespace {

const std::unordered_map<char, std::string> IUPAC_CODES = {
        {'A', "A"},      {'C', "C"},      {'G', "G"},      {'T', "[TU]"},  {'R', "[AG]"},
        {'Y', "[CTU]"},  {'S', "[GC]"},   {'W', "[ATU]"},  {'K', "[GTU]"}, {'M', "[AC]"},
        {'B', "[CGTU]"}, {'D', "[AGTU]"}, {'H', "[ACTU]"}, {'V', "[ACG]"}, {'N', "[ACGTU]"},
};

const std::string& iupac_class(char letter) {
    const auto code = IUPAC_CODES.find(letter);
    if (code == IUPAC_CODES.end()) {
        throw std::out_of_range("_Map_base::at");
    }
    return code->second;
}

std::string motif_pattern(const std::string& motif) {
    std::string pattern = "(";
    for (const char letter : motif) {
        pattern += iupac_class(letter);
    }
    pattern += ")";
    return pattern;
}

}  // namespace

MotifMatcher::MotifMatcher(const std::string& motif, uint64_t offset)
        : m_regex(motif_pattern(motif), std::regex::ECMAScript), m_offset(offset) {}

std::vector<uint64_t> MotifMatcher::get_motif_hits(const std::string& sequence) const {
    std::vector<uint64_t> hits;
    std::smatch match;
    auto search_from = sequence.cbegin();
    while (std::regex_search(search_from, sequence.cend(), match, m_regex)) {
        const auto match_start = match[0].first;
        if (match_start == sequence.cend()) {
            break;  // only an empty motif matches here, and past the last base there is no hit
        }
        hits.push_back(static_cast<uint64_t>(match_start - sequence.cbegin()) + m_offset);
        // Restart one past the match start, not past its end, so overlapping motifs are found.
        search_from = match_start + 1;
    }
    return hits;
}

}  // namespace vorn::bam
