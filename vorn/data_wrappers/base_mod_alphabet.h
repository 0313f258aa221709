#pragma once

/**
 * @file base_mod_alphabet.h
 * @brief The base-modification alphabet: its channels and what each channel token means.
 *
 * An alphabet is whitespace-separated tokens in channel order, for example "A C m h G T":
 * one probability byte per token and sequence position. A token found in "ACGT" ("A", "CG",
 * "ACGT" ...) is canonical and makes its first letter the current base; any other token is a
 * modification code of the current base ("m" and "h" of C above).
 *
 * Every reader of an alphabet counts channels here, so the shape given to a read's
 * probabilities and the size the SAM tags expect can never disagree.
 */

#include <cstddef>
#include <string>
#include <vector>

namespace vorn::data_wrappers::v2 {

/** The channel tokens of @p alphabet, split at any run of whitespace; empty text gives none. */
std::vector<std::string> split_base_mod_alphabet(const std::string& alphabet);

/** Number of channels of @p alphabet: the number of its tokens ("A C m G T" has 5, "" has 0). */
size_t base_mod_channel_count(const std::string& alphabet);

/** True when @p token names a canonical base: a non-empty substring of "ACGT". */
bool is_canonical_base_token(const std::string& token);

}  // namespace vorn::data_wrappers::v2
