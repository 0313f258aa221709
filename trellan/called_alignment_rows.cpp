/*
 * Converts the alignment rows the server returns for one read into an UnpackedAlignments: a
 * fixed-column table with one row per alignment, plus the rows' SAM records and BED text joined
 * into two strings. unpack_alignment_rows first runs find_fault, which rejects missing fields,
 * overlong genome names and out-of-range BedHits counts. Only then does it fill the table through
 * fill_row and the Column positions. kept_size computes a byte total from the row count,
 * ALIGNMENT_ROW_SIZE and the texts, counting line breaks by the same rules the unpacking uses to
 * join them.
 */
#include "trellan/called_alignment_rows.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>

#include "interfaces/read_alignment.h"
#include "trellan/wire_field_size.h"

namespace trellan {

namespace {

using interfaces::ReadAlignmentHelper;
using vorn::data_wrappers::v2::DataTable;

// Lines a row's BED text holds: none when empty, else one more than its newlines.
uint64_t count_lines(const flatbuffers::String& text) {
    if (text.size() == 0) {
        return 0;
    }
    // Example: "a\nb" has one newline and so counts as two lines; a trailing newline also adds a
    // line.
    return static_cast<uint64_t>(std::count(text.begin(), text.end(), '\n')) + 1;
}

// The reader takes BedHits lines per row, so a row without hits adds no line
// break before its BED text.
bool breaks_bed_text(bool text_before, const zorvan_ipc::AlignmentResults& row) {
    return text_before && row.BedHits() != 0;
}

std::string row_name(flatbuffers::uoffset_t row) {
    return "Alignment row " + std::to_string(row);
}

// Stops at the first fault and writes its description to fault. Every row's fields are checked
// before any BedHits is judged, because each row's BedHits is compared with the BED line total of
// all rows.
bool find_fault(const AlignmentRowsData& rows, std::string& fault) {
    uint64_t bed_line_count = 0;
    for (flatbuffers::uoffset_t i = 0; i < rows.size(); ++i) {
        const zorvan_ipc::AlignmentResults& row = *rows.Get(i);
        // Reports the first missing field in the order Genome, sam_record, bed_lines.
        const char* missing = row.Genome() == nullptr       ? "Genome"
                              : row.sam_record() == nullptr ? "sam_record"
                              : row.bed_lines() == nullptr  ? "bed_lines"
                                                            : nullptr;
        if (missing != nullptr) {
            fault = row_name(i) + " lacks field " + missing;
            return true;
        }
        if (row.Genome()->size() > ReadAlignmentHelper::MAX_GENOME_NAME_LENGTH) {
            fault = "Alignment genome name " + row.Genome()->str() + " exceeds maximum allowed size of " +
                    std::to_string(ReadAlignmentHelper::MAX_GENOME_NAME_LENGTH);
            return true;
        }
        bed_line_count += count_lines(*row.bed_lines());
    }
    for (flatbuffers::uoffset_t i = 0; i < rows.size(); ++i) {
        const int32_t bed_hits = rows.Get(i)->BedHits();
        // A negative count, or one above the read's total BED lines, is a fault. For example, with
        // BED texts "x\ny" and "" the total is 2, so BedHits 3 in any row is refused.
        if (bed_hits < 0 || static_cast<uint64_t>(bed_hits) > bed_line_count) {
            fault = row_name(i) + " has BedHits " + std::to_string(bed_hits) + ", expected 0 to " +
                    std::to_string(bed_line_count) + ", the number of BED lines returned for the read";
            return true;
        }
    }
    return false;
}

// Positions of the columns in the table's field list, in the order
// create_alignment_table adds them: every row is filled without a lookup by name.
enum Column : size_t {
    genome,
    direction,
    genome_start,
    genome_end,
    strand_start,
    strand_end,
    num_events,
    num_insertions,
    num_deletions,
    num_aligned,
    num_correct,
    coverage,
    identity,
    accuracy,
    strand_score,
    bed_hits,
    mapping_quality,
    is_secondary,
    is_supplementary,
};

// memcpy writes the value at the column's byte offset without requiring that offset to be aligned
// for T.
template <typename T>
void set_column(uint8_t* row_bytes, const DataTable& table, Column column, T value) {
    std::memcpy(row_bytes + table.fields[column].offset, &value, sizeof(T));
}

// Copies one row's values into row i of the table, each column at its own offset, so the order of
// the writes does not matter.
void fill_row(DataTable& table, uint64_t i, const zorvan_ipc::AlignmentResults& row) {
    // Rows are packed back to back, row_size bytes each.
    uint8_t* row_bytes = table.row_data.data() + i * table.row_size;
    uint8_t* genome_name = row_bytes + table.fields[genome].offset;
    std::memcpy(genome_name, row.Genome()->data(), row.Genome()->size());
    // The name is nul-terminated after its bytes; find_fault has already bounded its length by
    // MAX_GENOME_NAME_LENGTH.
    genome_name[row.Genome()->size()] = 0;

    set_column<int32_t>(row_bytes, table, genome_start, row.GenomeStart());
    set_column<int32_t>(row_bytes, table, genome_end, row.GenomeEnd());
    set_column<int32_t>(row_bytes, table, strand_start, row.StrandStart());
    set_column<int32_t>(row_bytes, table, strand_end, row.StrandEnd());
    set_column<int32_t>(row_bytes, table, num_events, row.NumEvents());
    set_column<int32_t>(row_bytes, table, num_insertions, row.NumInsertions());
    set_column<int32_t>(row_bytes, table, num_deletions, row.NumDeletions());
    set_column<int32_t>(row_bytes, table, num_aligned, row.NumAligned());
    set_column<int32_t>(row_bytes, table, num_correct, row.NumCorrect());
    set_column<float>(row_bytes, table, coverage, row.Coverage());
    set_column<float>(row_bytes, table, identity, row.Identity());
    set_column<float>(row_bytes, table, accuracy, row.Accuracy());
    set_column<int32_t>(row_bytes, table, strand_score, row.StrandScore());
    set_column<int32_t>(row_bytes, table, bed_hits, row.BedHits());
    set_column<int8_t>(row_bytes, table, direction, row.Direction());
    set_column<int32_t>(row_bytes, table, mapping_quality, row.MappingQuality());
    // The flags are stored as one byte each, 1 or 0.
    set_column<uint8_t>(row_bytes, table, is_secondary, row.IsSecondary() ? 1 : 0);
    set_column<uint8_t>(row_bytes, table, is_supplementary, row.IsSupplementary() ? 1 : 0);
}

}  // namespace

// Returns 0 for no rows, since the separator count rows.size() - 1 would otherwise wrap around.
uint64_t kept_size(const AlignmentRowsData& rows) {
    if (rows.size() == 0) {
        return 0;
    }
    // The SAM lines are joined by one line break each.
    uint64_t bytes = uint64_t{rows.size()} * ReadAlignmentHelper::ALIGNMENT_ROW_SIZE + (rows.size() - 1) +
                     size_or_zero(rows.Get(0)->Genome());
    uint64_t bed_bytes = 0;
    for (const zorvan_ipc::AlignmentResults* row : rows) {
        bytes += size_or_zero(row->sam_record());
        // Example: take SAM records of 10 and 12 bytes, with BED texts "a\nb" (BedHits 2) and ""
        // (BedHits 0). bed_bytes ends at 3, since the empty second text adds no break. The total
        // is 2 × ALIGNMENT_ROW_SIZE + 1 + the first genome name's size + 22 + 3.
        bed_bytes += (breaks_bed_text(bed_bytes != 0, *row) ? 1 : 0) + size_or_zero(row->bed_lines());
    }
    return bytes + bed_bytes;
}

// On a fault it returns false with fault set and out untouched; the result is built in a local and
// moved into out only after every row is filled.
bool unpack_alignment_rows(const AlignmentRowsData& rows, UnpackedAlignments& out, std::string& fault) {
    if (find_fault(rows, fault)) {
        return false;
    }
    UnpackedAlignments unpacked{ReadAlignmentHelper::create_alignment_table(rows.size()), {}, {}};
    for (flatbuffers::uoffset_t i = 0; i < rows.size(); ++i) {
        const zorvan_ipc::AlignmentResults& row = *rows.Get(i);
        fill_row(unpacked.table, i, row);
        if (i != 0) {
            unpacked.sam_record += '\n';
        }
        unpacked.sam_record.append(row.sam_record()->c_str(), row.sam_record()->size());
        // Same rule as in kept_size: a break goes only between existing BED text and a row that
        // has hits.
        if (breaks_bed_text(!unpacked.bed_lines.empty(), row)) {
            unpacked.bed_lines += '\n';
        }
        unpacked.bed_lines.append(row.bed_lines()->c_str(), row.bed_lines()->size());
    }
    out = std::move(unpacked);
    return true;
}

}  // namespace trellan
