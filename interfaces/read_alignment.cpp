/*
 * Builds and reads a read's alignment results table: a fixed set of columns, rows padded to eight
 * bytes, and row 0 plus per-table counts copied into the read's metadata. create_alignment_table
 * makes a zeroed table with a given number of rows. create_alignment_table_from_read_holder
 * rebuilds the layout from a stored data set's own fields and copies its bytes only when the
 * widths agree. copy_alignment_results_to_metadata then writes the summary keys. The keys and the
 * empty layout are made once and never destroyed.
 */
#include "interfaces/read_alignment.h"

#include <array>
#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>

#include "common/never_destroyed.h"

namespace interfaces {

namespace {

using vorn::data_wrappers::v2::DataSetData;
using vorn::data_wrappers::v2::DataSetType;
using vorn::data_wrappers::v2::DataTable;
using vorn::data_wrappers::v2::Field;
using vorn::data_wrappers::v2::Metadata;

// Rows are padded to the widest alignment any column type can need.
constexpr uint64_t ROW_ALIGNMENT = 8;

struct ColumnSpec {
    const char* name;
    DataSetType type;
    size_t size;  // 0: the type's own size
};

// Only tables made by create_alignment_table take this column set. Reads go by column name, so a
// table rebuilt from a read holder must hold every column named in the summary keys.
const ColumnSpec ALIGNMENT_COLUMNS[] = {
        {"Genome", DataSetType::fixed_string, ReadAlignmentHelper::MAX_GENOME_NAME_LENGTH},
        {"Direction", DataSetType::int8, 0},
        {"GenomeStart", DataSetType::int32, 0},
        {"GenomeEnd", DataSetType::int32, 0},
        {"StrandStart", DataSetType::int32, 0},
        {"StrandEnd", DataSetType::int32, 0},
        {"NumEvents", DataSetType::int32, 0},
        {"NumInsertions", DataSetType::int32, 0},
        {"NumDeletions", DataSetType::int32, 0},
        {"NumAligned", DataSetType::int32, 0},
        {"NumCorrect", DataSetType::int32, 0},
        {"Coverage", DataSetType::float32, 0},
        {"Identity", DataSetType::float32, 0},
        {"Accuracy", DataSetType::float32, 0},
        {"StrandScore", DataSetType::int32, 0},
        {"BedHits", DataSetType::int32, 0},
        {"MappingQuality", DataSetType::int32, 0},
        {"IsSecondary", DataSetType::uint8, 0},
        {"IsSupplementary", DataSetType::uint8, 0},
};

// Chooses the element type view_field reads for a summary column.
enum class SummaryValue { int32, float32 };

// Keys are std::string, made once: nearly all are too long for a std::string
// to hold without allocating, and every called read with alignments writes
// them. Never destroyed: the engine's worker may unpack a called read while
// the process exits.
struct SummaryKey {
    std::string key;
    const char* column;
    SummaryValue value;
};

common::NeverDestroyed<const std::string> GENOME_KEY("alignment_genome");
common::NeverDestroyed<const std::string> DIRECTION_KEY("alignment_direction");
common::NeverDestroyed<const std::string> NUM_ALIGNMENTS_KEY("alignment_num_alignments");
common::NeverDestroyed<const std::string> NUM_SECONDARY_KEY("alignment_num_secondary_alignments");
common::NeverDestroyed<const std::string> NUM_SUPPLEMENTARY_KEY("alignment_num_supplementary_alignments");

// Written after "alignment_genome" and "alignment_direction", in this order.
common::NeverDestroyed<const std::array<SummaryKey, 15>> ROW_ZERO_SUMMARY_KEYS(std::array<SummaryKey, 15>{{
        {"alignment_genome_start", "GenomeStart", SummaryValue::int32},
        {"alignment_genome_end", "GenomeEnd", SummaryValue::int32},
        {"alignment_strand_start", "StrandStart", SummaryValue::int32},
        {"alignment_strand_end", "StrandEnd", SummaryValue::int32},
        {"alignment_num_events", "NumEvents", SummaryValue::int32},
        {"alignment_num_insertions", "NumInsertions", SummaryValue::int32},
        {"alignment_num_deletions", "NumDeletions", SummaryValue::int32},
        {"alignment_num_aligned", "NumAligned", SummaryValue::int32},
        {"alignment_num_correct", "NumCorrect", SummaryValue::int32},
        {"alignment_coverage", "Coverage", SummaryValue::float32},
        {"alignment_identity", "Identity", SummaryValue::float32},
        {"alignment_accuracy", "Accuracy", SummaryValue::float32},
        {"alignment_score", "StrandScore", SummaryValue::int32},
        {"alignment_mapping_quality", "MappingQuality", SummaryValue::int32},
        {"alignment_bed_hits", "BedHits", SummaryValue::int32},
}});

// This rounds up to the next multiple of 8: a row size of 59 gives (59 + 7) / 8 * 8 = 64, and 64
// stays 64.
void pad_row_size(DataTable& table) {
    table.row_size = (table.row_size + ROW_ALIGNMENT - 1) / ROW_ALIGNMENT * ROW_ALIGNMENT;
}

// The characters of row 0's fixed-size text column before its first NUL.
std::string first_row_text(const DataTable& table, const std::string& column) {
    // A column missing from the table makes at() throw.
    const Field& field = table.fields.at(table.field_index.at(column));
    // Row 0 starts at the beginning of row_data, so the field offset alone locates it.
    const char* start = reinterpret_cast<const char*>(table.row_data.data() + field.offset);
    // strnlen stops at the field size, so a name that fills every byte with no NUL is cut to the
    // field size.
    return std::string(start, strnlen(start, field.size));
}

template <typename T>
void copy_first_row_value(const DataTable& table, const SummaryKey& summary, Metadata& metadata) {
    // Index 0 is row 0. The caller has already returned on an empty table, so the row exists.
    metadata.insert(summary.key, table.view_field<T>(summary.column)[0]);
}

template <typename T>
int32_t count_nonzero_rows(const DataTable& table, const std::string& column) {
    const auto values = table.view_field<T>(column);
    int32_t count = 0;
    for (uint64_t row = 0; row < values.size; ++row) {
        if (values[row] != 0) {
            ++count;
        }
    }
    return count;
}

}  // namespace

DataTable ReadAlignmentHelper::create_alignment_table(size_t rows) {
    // Every called read with alignments makes a table: the layout is built
    // once and copied, which spares the field-by-field construction. Never
    // destroyed, as the keys above.
    static common::NeverDestroyed<const DataTable> empty_table([] {
        DataTable table;
        for (const ColumnSpec& column : ALIGNMENT_COLUMNS) {
            table.add_field(column.name, column.type, column.size);
        }
        pad_row_size(table);
        return table;
    }());
    DataTable table = empty_table.get();
    table.num_rows = rows;
    // Zero rows leave row_data empty. Otherwise every byte of every row starts at 0.
    table.row_data.assign(rows * table.row_size, 0);
    return table;
}

DataTable ReadAlignmentHelper::create_alignment_table_from_read_holder(const ReadHolder& read) {
    const auto stored = read.datasets.find(dataset::align_results);
    if (stored == read.datasets.end()) {
        throw std::runtime_error("Could not find align results in read holder");
    }
    const DataSetData& data_set = stored->second;
    DataTable table;
    // The layout comes from the stored fields, not from ALIGNMENT_COLUMNS, so any column set is
    // accepted as long as the widths match.
    for (const Field& field : data_set.fields) {
        table.add_field(field.name, field.type, field.size);
    }
    pad_row_size(table);
    // Only a table whose rows are exactly as wide as its fields say can be
    // copied without reading past the data set's bytes.
    if (data_set.type != DataSetType::table || data_set.element_size != table.row_size ||
        (data_set.count > 0 && data_set.data == nullptr)) {
        throw std::runtime_error("Align results data set does not hold an alignment table.");
    }
    const auto* bytes = static_cast<const uint8_t*>(data_set.data);
    table.num_rows = data_set.count;
    // Exactly count × row_size bytes are copied, which the check above matches to the data set's
    // element size.
    table.row_data.assign(bytes, bytes + data_set.count * table.row_size);
    return table;
}

void ReadAlignmentHelper::copy_alignment_results_to_metadata(ReadHolder& read) {
    // Throws when the read has no align results or they are not a table of matching width.
    copy_alignment_results_to_metadata(create_alignment_table_from_read_holder(read), read.metadata);
}

void ReadAlignmentHelper::copy_alignment_results_to_metadata(const DataTable& table, Metadata& metadata) {
    // An empty table writes no keys at all, not even zero counts.
    if (table.num_rows == 0) {
        return;
    }
    // The int8 direction value becomes a one-character string.
    std::string direction(1, static_cast<char>(table.view_field<int8_t>("Direction")[0]));
    std::string genome = first_row_text(table, "Genome");
    metadata.emplace(GENOME_KEY.get(), std::move(genome));
    metadata.emplace(DIRECTION_KEY.get(), std::move(direction));
    for (const SummaryKey& summary : ROW_ZERO_SUMMARY_KEYS.get()) {
        if (summary.value == SummaryValue::int32) {
            copy_first_row_value<int32_t>(table, summary, metadata);
        } else {
            copy_first_row_value<float>(table, summary, metadata);
        }
    }
    // Rows starting at reference position 0 are not counted as alignments.
    const int32_t alignments = count_nonzero_rows<int32_t>(table, "GenomeStart");
    // Each row whose flag byte is not 0 counts once.
    const int32_t secondary = count_nonzero_rows<uint8_t>(table, "IsSecondary");
    const int32_t supplementary = count_nonzero_rows<uint8_t>(table, "IsSupplementary");
    metadata.insert(NUM_ALIGNMENTS_KEY.get(), alignments);
    metadata.insert(NUM_SECONDARY_KEY.get(), secondary);
    metadata.insert(NUM_SUPPLEMENTARY_KEY.get(), supplementary);
}

bool ReadAlignmentHelper::read_holder_contains_alignment_data(const ReadHolder& read) {
    // This checks only that the data set is present, not that it holds a valid table.
    return read.datasets.count(dataset::align_results) != 0;
}

}  // namespace interfaces
