#pragma once

/**
 * @file called_alignment_rows.h
 * @brief The alignment rows of a called read, turned into the read's
 *        alignment-results table and its two text keys.
 *
 * The server sends one AlignmentResults table per alignment. The read keeps
 * them as the `align_results` table (one row each, see read_alignment.h) plus
 * "alignment_sam_record" (the rows' SAM lines, one per row, joined by "\n")
 * and "alignment_bed_lines" (the rows' BED texts; a row's text is preceded by
 * "\n" when text came before it and its BedHits is not 0).
 *
 * Rows come from the server, so they are checked before anything is built:
 * every row carries Genome, sam_record and bed_lines; Genome fits the table's
 * column (at most MAX_GENOME_NAME_LENGTH characters); and BedHits lies between
 * 0 and the number of BED lines the rows carry, so that reading a row's BED
 * lines back can never be made to allocate beyond what the reply held.
 *
 * Stateless; runs on the caller's thread.
 */

#include <cstdint>
#include <string>

#include <flatbuffers/flatbuffers.h>

#include "ipc_tools/zorvan_ipc_generated.h"
#include "vorn/data_wrappers/data_table.h"

namespace trellan {

using AlignmentRowsData = flatbuffers::Vector<flatbuffers::Offset<zorvan_ipc::AlignmentResults>>;

/** A called read's alignments as its record keeps them. */
struct UnpackedAlignments {
    vorn::data_wrappers::v2::DataTable table;
    std::string sam_record;
    std::string bed_lines;
};

/**
 * The bytes a record keeps once @p rows are converted: the table's rows,
 * "alignment_sam_record" and "alignment_bed_lines" as joined, and row 0's
 * Genome once more as the summary's "alignment_genome". Absent texts count as
 * empty, so that it may be asked before the rows are checked.
 */
uint64_t kept_size(const AlignmentRowsData& rows);

/**
 * Converts @p rows into @p out.
 * @return false, with @p fault describing the first faulty row and @p out
 *         unchanged, when a row fails the checks above; the Genome fault reads
 *         "Alignment genome name <name> exceeds maximum allowed size of 253".
 */
bool unpack_alignment_rows(const AlignmentRowsData& rows, UnpackedAlignments& out, std::string& fault);

}  // namespace trellan
