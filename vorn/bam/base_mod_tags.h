#pragma once

/**
 * @file base_mod_tags.h
 * @brief The SAM base-modification tags MM, ML and MN of a read.
 *
 * For each modification code of the alphabet, MM lists the reported positions of its base as
 * skip counts and ML their probability bytes in the same order; MN is the sequence length.
 * A base with a motif in the context is reported at every motif hit (its MM entry marked "?"),
 * any other base where a probability of one of its codes reaches the threshold (marked ".").
 */

#include <cstdint>
#include <string>

#include "vorn/data_wrappers/array_views.h"

namespace vorn::bam::util {

/**
 * @brief Builds "MM:Z:…", TAB, "ML:B:C…", TAB, "MN:i:<length>".
 *
 * @param out           the tags; set only once the sizes agree.
 * @param sequence      the called bases.
 * @param alphabet      whitespace-separated channel tokens (see base_mod_alphabet.h).
 * @param context       empty, or a base-modification context text (see base_mod_context.h).
 * @param probabilities channel-count × sequence-length bytes, position-major.
 * @param threshold     a probability byte equal to it or above reaches it.
 * @param error         why false was returned.
 * @return false with @p error "Mismatch between modbase_probs size and sequence length * num
 *         channels in modbase_alphabet!" (@p out unchanged) or "Invalid modified base code: "
 *         + the code (@p out holds the text built so far).
 * @throws std::runtime_error "Invalid base modification context string." for a context that
 *         does not decode; std::out_of_range "_Map_base::at" for a motif letter outside the
 *         IUPAC codes; std::out_of_range "map::at" for a modification code that precedes every
 *         canonical token of the alphabet.
 */
bool generate_modbase_string(std::string& out, const std::string& sequence, const std::string& alphabet,
                             const std::string& context, const data_wrappers::v2::VecView<const uint8_t>& probabilities,
                             uint8_t threshold, std::string& error);

/** As above without a context: every base is reported by threshold. */
bool generate_modbase_string(std::string& out, const std::string& sequence, const std::string& alphabet,
                             const data_wrappers::v2::VecView<const uint8_t>& probabilities, uint8_t threshold,
                             std::string& error);

}  // namespace vorn::bam::util
