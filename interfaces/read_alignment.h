#pragma once

/// @file
/// A read's alignment results: the alignment-results table, the summary keys
/// it leaves in the read's metadata, and the read's SAM and BED lines.
///
/// The table (data set `align_results`) has one 320-byte row per alignment,
/// in the order the server reported them; the layout is a fixed binary format
/// that the Python module exposes as records:
///
/// "Genome" text of up to 253 characters and its NUL at 0; "Direction" int8
/// at 254; "GenomeStart", "GenomeEnd", "StrandStart", "StrandEnd",
/// "NumEvents", "NumInsertions", "NumDeletions", "NumAligned", "NumCorrect"
/// int32 at 256 to 288; "Coverage", "Identity", "Accuracy" float at 292, 296,
/// 300; "StrandScore", "BedHits", "MappingQuality" int32 at 304, 308, 312;
/// "IsSecondary", "IsSupplementary" uint8 at 316 and 317; two padding bytes.
///
/// Beside the table the read's metadata holds "alignment_sam_record" (the SAM
/// line of every row, joined by "\n") and "alignment_bed_lines" (the BED lines
/// of every row, joined by "\n"; row i owns as many lines as its "BedHits").
///
/// Everything here is stateless and runs on the caller's thread.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "interfaces/read_holder.h"
#include "vorn/data_wrappers/data_table.h"

namespace interfaces {

class ReadAlignmentHelper {
public:
    /// Longest reference name the "Genome" column holds; its NUL follows it.
    static constexpr size_t MAX_GENOME_NAME_LENGTH = 253;
    /// Bytes per row of the alignment-results table.
    static constexpr size_t ALIGNMENT_ROW_SIZE = 320;

    /// One alignment as text: its SAM record and its BED lines, none of them
    /// with a line terminator.
    struct AlignmentSamLine {
        std::string sam_line;
        std::vector<std::string> bed_lines;
    };

    /// The alignment-results table with @p rows zeroed rows.
    static vorn::data_wrappers::v2::DataTable create_alignment_table(size_t rows);

    /// A copy of the table held as @p read's `align_results` data set, its
    /// layout rebuilt from the stored field list.
    /// @throws std::runtime_error "Could not find align results in read holder"
    /// without that data set; "Align results data set does not hold an
    /// alignment table." when it is not a table whose rows match its fields;
    /// the field errors of `DataTable::add_field`.
    static vorn::data_wrappers::v2::DataTable create_alignment_table_from_read_holder(const ReadHolder& read);

    /// Writes the summary keys into @p read's metadata, replacing values of
    /// any type: "alignment_" keys with the values of row 0, and the counts
    /// "alignment_num_alignments" (rows whose "GenomeStart" is not 0),
    /// "alignment_num_secondary_alignments" and
    /// "alignment_num_supplementary_alignments". A table without rows writes
    /// nothing.
    /// @throws the errors of create_alignment_table_from_read_holder before
    /// anything is written; std::out_of_range "map::at" for a missing column
    /// and the column-view errors of `DataTable::view_field` (keys written
    /// before the failing column stay).
    static void copy_alignment_results_to_metadata(ReadHolder& read);

    /// The same summary taken from @p table, which must have the layout of
    /// `create_alignment_table`, written into @p metadata: for a caller that
    /// has just built the table it stores on a read, so that it need not be
    /// rebuilt from the data set.
    /// @throws as copy_alignment_results_to_metadata(), except for the rebuild.
    static void copy_alignment_results_to_metadata(const vorn::data_wrappers::v2::DataTable& table,
                                                   vorn::data_wrappers::v2::Metadata& metadata);

    /// True when @p read has an `align_results` data set, whatever it holds.
    static bool read_holder_contains_alignment_data(const ReadHolder& read);

    /// The stored SAM line and BED lines of every row, in row order; empty
    /// without an `align_results` data set. Missing lines read as empty.
    /// @throws the errors of the table rebuild and of viewing "BedHits";
    /// std::runtime_error "Cannot write alignment_sam_record: a line holds a
    /// carriage return." (or alignment_bed_lines) for a line that readers
    /// would split in two.
    static std::vector<AlignmentSamLine> extract_alignment_sam_and_bed_lines_from_read_holder(const ReadHolder& read);

    /// The read as SAM text: its alignments' lines, or one unmapped record
    /// when it has none (or its first alignment's reference is "*"). The first
    /// line then gets the base-modification tags (when the read has
    /// `base_mod_probs`), the move-table tag (with @p with_moves, when the
    /// read has `movement`) and the tags of the read's metadata fields.
    ///
    /// @param threshold probability byte from which a position of a motif-less
    ///        base counts as modified.
    /// Text written into a field of the line ("strand_id", the duplex
    /// strand ids, the sequence and qualities of an unmapped record,
    /// "time_stamp", the file name of "filename", "scaling_version",
    /// "read_id") must hold no tab or line break, which would forge fields
    /// or records: such a read gets no line, but std::runtime_error "Cannot
    /// write <name> into a SAM line: it holds a tab or line break.".
    ///
    /// @return at least one line.
    /// @throws std::runtime_error or std::out_of_range ("Key '<key>' not
    ///         found." for a required metadata value that is absent or of
    ///         another type); the read is never changed.
    static std::vector<AlignmentSamLine> extract_sam_and_bed_lines_from_read_holder(const ReadHolder& read,
                                                                                    uint8_t threshold, bool with_moves);
};

}  // namespace interfaces
