#pragma once

/**
 * @file sam_line_utils.h
 * @brief SAM text of a read without alignments, and its move-table tag.
 *
 * Both report bad input by a false result and a message in @p error; lines carry no terminator.
 */

#include <cstdint>
#include <string>

#include "vorn/data_wrappers/array_views.h"

namespace vorn::bam::util {

/**
 * @brief The unmapped SAM record of a read: name, "4", "*", "0", "0", "*", "*", "0", "0",
 *        sequence, qualities, joined by TAB; an empty sequence or quality text is written "*".
 *
 * @return false with @p error "sequence and qscore do not match size!" (checked first) or
 *         "Empty read_name string provided!"; @p out is then unchanged.
 */
bool make_unmapped_sam_line(std::string& out, const std::string& read_name, const std::string& sequence,
                            const std::string& qualities, std::string& error);

/**
 * @brief The move-table tag "mv:B:c,<stride>,<move>,…".
 *
 * Each tag value is a signed byte, so a move above 126 is written as runs of 127 followed by
 * the remainder: 200 is written "127,73", and 127 itself "127,0".
 *
 * @return false with @p error "Zero length move table provided to generate_move_table_string"
 *         for an empty view; @p out is then unchanged.
 */
bool generate_move_table_string(std::string& out, const data_wrappers::v2::VecView<const uint8_t>& moves, int8_t stride,
                                std::string& error);

}  // namespace vorn::bam::util
