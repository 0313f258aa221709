#pragma once

/**
 * @file bai_index_dump.h
 * @brief A readable dump of a BAI index file: its bins, chunks and linear intervals per reference.
 */

#include <string>

namespace vorn::bam::util {

/**
 * @brief Prints the structure of the BAI file at @p path to standard output, one flushed
 *        line at a time.
 *
 * Virtual offsets are shown as their file offset and block offset. Bytes left after the
 * optional n_no_coor value are reported with the line
 * "Error: more bytes available in the index file!", which still counts as success.
 *
 * @return false with @p error "Cannot open index file <path>",
 *         "Encountered malformed BAI header in file <path>",
 *         "Encountered malformed magic bin in index file <path>" (a pseudo-bin without
 *         exactly 2 chunks) or "Unexpected end of index file <path>" (the file ends inside
 *         a reference's data); what was printed so far stays printed.
 */
bool print_index_from_file(const std::string& path, std::string& error);

}  // namespace vorn::bam::util
