#pragma once
/**
 * @file model_table.h
 * @brief Loads a k-mer model table: a tab-separated text table (see text_file.h) with the columns
 *        "level_mean", "level_stdv", "sd_mean" and "sd_stdv", in any position among others,
 *        and 4^k rows for a k from 3 to 7.
 */

#include <string>
#include <vector>

namespace common {

/**
 * @brief Fills the four vectors from the model table at @p path and returns k.
 *
 * An empty cell reads as 0; a cell that is not a number reads as whatever float extraction
 * leaves (0 when nothing can be read), text after a number is ignored. @p sd_stdv receives
 * sd_mean^3 / sd_stdv^2 for each row, not the value read.
 *
 * @throws std::runtime_error from TextFile::Open; "Error: Column \"<name>\" not found in file
 *         \"<path>\"" when one of the four columns is missing (the vectors are then untouched);
 *         "Invalid model length." when the table does not have 64, 256, 1024, 4096 or 16384
 *         rows (the vectors keep what was read).
 */
int load_model(const std::string& path, std::vector<float>& level_mean, std::vector<float>& level_stdv,
               std::vector<float>& sd_mean, std::vector<float>& sd_stdv);

}  // namespace common
