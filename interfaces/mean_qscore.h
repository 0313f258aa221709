#pragma once
/**
 * @file mean_qscore.h
 * @brief The mean quality score of a called read, from its quality string.
 */

#include <string>

#include "vorn/data_wrappers/metadata.h"

namespace interfaces {

/**
 * @brief Stores under "mean_qscore" (float) of @p metadata the mean quality of @p qualities.
 *
 * Each character c (Phred + 33) becomes the error probability 10^(-((c - 33 - shift) / scale)
 * / 10), with the floats "qscore_shift" (default 0) and "qscore_scale" (default 1) of
 * @p metadata; the probabilities are averaged and turned back into a quality, then scaled and
 * shifted. The result is held to 1..90: 1 also when it is not a number (an empty string).
 */
void store_mean_qscore(vorn::data_wrappers::v2::Metadata& metadata, const std::string& qualities);

}  // namespace interfaces
