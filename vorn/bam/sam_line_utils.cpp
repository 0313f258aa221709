/*
 * Builds the SAM text of a read that has no alignment, and the move-table tag written with it.
 * Each function checks its input first; on bad input it returns false with a message in error and
 * leaves out as it was, so a caller can test the result before using out.
 */
#include "vorn/bam/sam_line_utils.h"

namespace vorn::bam::util {

namespace {

// Largest value written in one tag entry; a move at or above it is split across several entries.
constexpr unsigned LARGEST_MOVE_TAG_VALUE = 127;

const std::string& or_missing(const std::string& field) {
    static const std::string missing = "*";
    return field.empty() ? missing : field;
}

}  // namespace

bool make_unmapped_sam_line(std::string& out, const std::string& read_name, const std::string& sequence,
                            const std::string& qualities, std::string& error) {
    if (sequence.size() != qualities.size()) {
        error = "sequence and qscore do not match size!";
        return false;
    }
    if (read_name.empty()) {
        error = "Empty read_name string provided!";
        return false;
    }
    // Flag 4 marks the read unmapped, so the reference, position, mapping-quality, CIGAR and mate
    // fields hold their empty values.
    out = read_name + "\t4\t*\t0\t0\t*\t*\t0\t0\t" + or_missing(sequence) + '\t' + or_missing(qualities);
    return true;
}

bool generate_move_table_string(std::string& out, const data_wrappers::v2::VecView<const uint8_t>& moves, int8_t stride,
                                std::string& error) {
    if (moves.size == 0) {
        error = "Zero length move table provided to generate_move_table_string";
        return false;
    }
    out = "mv:B:c," + std::to_string(stride);
    for (size_t i = 0; i < moves.size; ++i) {
        unsigned move = moves.data[i * moves.stride];
        // Trace for a move of 254: two runs of 127 bring it to 0, then a final 0 is written,
        // giving "127,127,0".
        while (move >= LARGEST_MOVE_TAG_VALUE) {
            out += ',' + std::to_string(LARGEST_MOVE_TAG_VALUE);
            move -= LARGEST_MOVE_TAG_VALUE;
        }
        out += ',' + std::to_string(move);
    }
    return true;
}

}  // namespace vorn::bam::util
