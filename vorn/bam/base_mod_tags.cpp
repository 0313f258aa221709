/*
 * Builds the MM, ML and MN tags of one read. The alphabet is split into channel tokens, the
 * probability count is checked, the optional context is decoded, and a mask from motif hits and
 * the threshold picks the reported positions. Each modification channel then adds to MM one entry
 * of skip counts over its base's positions, and adds the matching probability bytes to ML. The
 * overload without a context passes an empty one.
 */
#include "vorn/bam/base_mod_tags.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <stdexcept>
#include <vector>

#include "vorn/bam/base_mod_context.h"
#include "vorn/data_wrappers/base_mod_alphabet.h"

namespace vorn::bam::util {

namespace {

// One letter or digit passes; longer codes must be all digits, and an empty code fails.
bool is_valid_modification_code(const std::string& code) {
    const auto is_digit = [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; };
    if (code.size() == 1) {
        return std::isalnum(static_cast<unsigned char>(code[0])) != 0;
    }
    // Longer codes are ChEBI numbers.
    return code.size() > 1 && std::all_of(code.begin(), code.end(), is_digit);
}

}  // namespace

bool generate_modbase_string(std::string& out, const std::string& sequence, const std::string& alphabet,
                             const std::string& context, const data_wrappers::v2::VecView<const uint8_t>& probabilities,
                             uint8_t threshold, std::string& error) {
    const std::vector<std::string> tokens = data_wrappers::v2::split_base_mod_alphabet(alphabet);
    const size_t num_channels = tokens.size();
    // Checked before out is touched, so out is unchanged on this failure.
    if (num_channels * sequence.size() != probabilities.size) {
        error = "Mismatch between modbase_probs size and sequence length * num channels in modbase_alphabet!";
        return false;
    }
    out = "MM:Z:";
    std::string probability_text = "ML:B:C";

    std::map<char, bool> reported_by_motif{{'A', false}, {'C', false}, {'G', false}, {'T', false}};
    BaseModContext motifs;
    if (!context.empty()) {
        if (!motifs.decode(context)) {
            throw std::runtime_error("Invalid base modification context string.");
        }
        for (auto& [base, by_motif] : reported_by_motif) {
            // A motif of one letter counts as none here and gets '.'.
            by_motif = motifs.motif(base).size() > 1;
        }
    }
    std::vector<int32_t> mask = motifs.get_sequence_mask(sequence);
    motifs.update_mask(mask, sequence, tokens, probabilities, threshold);

    char current_base = '\0';
    for (size_t channel = 0; channel < num_channels; ++channel) {
        const std::string& token = tokens[channel];
        if (data_wrappers::v2::is_canonical_base_token(token)) {
            current_base = token[0];
            continue;
        }
        // out keeps the entries built so far.
        if (!is_valid_modification_code(token)) {
            error = "Invalid modified base code: " + token;
            return false;
        }
        out += current_base;
        out += '+';
        out += token;
        // at throws out_of_range while current_base is still '\0'.
        out += reported_by_motif.at(current_base) ? '?' : '.';
        // Counts this base's positions passed over since the last reported one. In "CACC" with C
        // marked at 2 and 3, code "m" without a motif gives "C+m.,1,0;".
        size_t skipped = 0;
        for (size_t position = 0; position < sequence.size(); ++position) {
            if (sequence[position] != current_base) {
                continue;
            }
            if (mask[position] != 1) {
                ++skipped;
                continue;
            }
            const size_t element = position * num_channels + channel;
            out += ',' + std::to_string(skipped);
            // ML takes one byte per reported position, in MM's order.
            probability_text += ',' + std::to_string(probabilities.data[element * probabilities.stride]);
            skipped = 0;
        }
        out += ';';
    }
    // A four-base read ends with "MN:i:4".
    out += '\t' + probability_text + "\tMN:i:" + std::to_string(sequence.size());
    return true;
}

bool generate_modbase_string(std::string& out, const std::string& sequence, const std::string& alphabet,
                             const data_wrappers::v2::VecView<const uint8_t>& probabilities, uint8_t threshold,
                             std::string& error) {
    return generate_modbase_string(out, sequence, alphabet, std::string(), probabilities, threshold, error);
}

}  // namespace vorn::bam::util
