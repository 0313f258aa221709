/*
 * Checks the alignment table helpers: create_alignment_table builds a zeroed table with a fixed
 * 19-field layout and 320-byte rows, create_alignment_table_from_read_holder rebuilds such a table
 * from a read's align_results data set, and copy_alignment_results_to_metadata turns row 0 into
 * alignment_* metadata keys and adds counts taken over all rows. Each test fills a table through
 * set_genome and set_value from the shared test support, attaches it to a ReadHolder with
 * add_table, and then calls the helper under test. Every test that expects the full field list
 * shares the layout check in expect_alignment_layout.
 */
#include <stdexcept>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "alignment_test_support.h"

using namespace alignment_test;
using testing::StrEq;
using testing::ThrowsMessage;

namespace {

// One expected column: its name, element type, byte size and byte offset within a row.
struct ExpectedField {
    const char* name;
    v2::DataSetType type;
    uint64_t size;
    uint64_t offset;
};

// The expected columns in field order. Offsets are not the running sum of sizes: Direction starts
// at 254 after the 253-byte Genome, and GenomeStart at 256, so a one-byte gap comes before each of
// them, and the last field ends at 318.
const ExpectedField ALIGNMENT_LAYOUT[] = {
        {"Genome", v2::DataSetType::fixed_string, 253, 0},   {"Direction", v2::DataSetType::int8, 1, 254},
        {"GenomeStart", v2::DataSetType::int32, 4, 256},     {"GenomeEnd", v2::DataSetType::int32, 4, 260},
        {"StrandStart", v2::DataSetType::int32, 4, 264},     {"StrandEnd", v2::DataSetType::int32, 4, 268},
        {"NumEvents", v2::DataSetType::int32, 4, 272},       {"NumInsertions", v2::DataSetType::int32, 4, 276},
        {"NumDeletions", v2::DataSetType::int32, 4, 280},    {"NumAligned", v2::DataSetType::int32, 4, 284},
        {"NumCorrect", v2::DataSetType::int32, 4, 288},      {"Coverage", v2::DataSetType::float32, 4, 292},
        {"Identity", v2::DataSetType::float32, 4, 296},      {"Accuracy", v2::DataSetType::float32, 4, 300},
        {"StrandScore", v2::DataSetType::int32, 4, 304},     {"BedHits", v2::DataSetType::int32, 4, 308},
        {"MappingQuality", v2::DataSetType::int32, 4, 312},  {"IsSecondary", v2::DataSetType::uint8, 1, 316},
        {"IsSupplementary", v2::DataSetType::uint8, 1, 317},
};

// Compares each field in order with ALIGNMENT_LAYOUT and checks that field_index maps each name
// back to its position. ASSERT_EQ on the count returns before the loop could index past the
// shorter list.
void expect_alignment_layout(const v2::DataTable& table) {
    ASSERT_EQ(table.fields.size(), std::size(ALIGNMENT_LAYOUT));
    for (size_t i = 0; i < table.fields.size(); ++i) {
        const auto& field = table.fields[i];
        const auto& expected = ALIGNMENT_LAYOUT[i];
        EXPECT_EQ(field.name, expected.name);
        EXPECT_EQ(field.type, expected.type) << expected.name;
        EXPECT_EQ(field.size, expected.size) << expected.name;
        EXPECT_EQ(field.offset, expected.offset) << expected.name;
        EXPECT_EQ(table.field_index.at(expected.name), i);
    }
    // The 318 bytes of fields, rounded up to a multiple of 8, give the 320-byte row.
    EXPECT_EQ(table.row_size, 320u);
}

// A one-row table of other fields, its row padded as the alignment table's rows are.
v2::DataTable one_row_table(const std::vector<v2::Field>& fields) {
    v2::DataTable table;
    for (const auto& field : fields) {
        table.add_field(field.name, field.type, field.size);
    }
    // Rounds the row size up to a multiple of 8, for example (318 + 7) / 8 * 8 = 320; a size that
    // is already a multiple of 8 stays as it is.
    table.row_size = (table.row_size + 7) / 8 * 8;
    table.num_rows = 1;
    // One row of zero bytes, sized to the padded row.
    table.row_data.assign(table.row_size, 0);
    return table;
}

TEST(CreateAlignmentTable, HasTheNineteenFieldsInThreeHundredTwentyByteRows) {
    // With zero rows the layout is still complete, but no row storage is allocated.
    const v2::DataTable empty = ReadAlignmentHelper::create_alignment_table(0);
    expect_alignment_layout(empty);
    EXPECT_EQ(empty.num_rows, 0u);
    EXPECT_TRUE(empty.row_data.empty());

    const v2::DataTable three = ReadAlignmentHelper::create_alignment_table(3);
    expect_alignment_layout(three);
    EXPECT_EQ(three.num_rows, 3u);
    // Three rows of 320 bytes give 960 zero bytes.
    EXPECT_EQ(three.row_data, std::vector<uint8_t>(960, 0));
    // The public constant must agree with the row size that the table computes.
    EXPECT_EQ(ReadAlignmentHelper::ALIGNMENT_ROW_SIZE, three.row_size);
}

TEST(CreateAlignmentTableFromReadHolder, RebuildsAnIdenticalCopy) {
    v2::DataTable table = ReadAlignmentHelper::create_alignment_table(2);
    set_genome(table, 1, "chr2");
    set_value<int32_t>(table, 0, "GenomeStart", 17);
    set_value<uint8_t>(table, 1, "IsSupplementary", 1);
    // The copy is taken before the table is moved into the read, so its bytes can be compared
    // afterwards.
    const v2::DataTable original = table;
    ReadHolder read;
    add_table(read, std::move(table));

    const v2::DataTable rebuilt = ReadAlignmentHelper::create_alignment_table_from_read_holder(read);
    expect_alignment_layout(rebuilt);
    EXPECT_EQ(rebuilt.num_rows, 2u);
    EXPECT_EQ(rebuilt.row_data, original.row_data);
    // The rebuilt table owns its own buffer instead of pointing at the read's data set.
    EXPECT_NE(rebuilt.row_data.data(), read.datasets.at(dataset::align_results).data);
}

TEST(CreateAlignmentTableFromReadHolder, RefusesReadsWithoutAnAlignmentTable) {
    ReadHolder without;
    EXPECT_THAT([&] { ReadAlignmentHelper::create_alignment_table_from_read_holder(without); },
                ThrowsMessage<std::runtime_error>(StrEq("Could not find align results in read holder")));

    // Data sets no path of the client builds: they must not be read past their bytes.
    ReadHolder text;
    // A text data set placed under the alignment key.
    add_text(text, dataset::align_results, "not a table");
    ReadHolder short_rows;
    add_table(short_rows, ReadAlignmentHelper::create_alignment_table(1));
    // The bytes are the same, but the element size no longer equals the row size, so the rows do
    // not match the alignment layout.
    short_rows.datasets.at(dataset::align_results).element_size = 4;
    for (ReadHolder* read : {&text, &short_rows}) {
        EXPECT_THAT(
                [&] { ReadAlignmentHelper::create_alignment_table_from_read_holder(*read); },
                ThrowsMessage<std::runtime_error>(StrEq("Align results data set does not hold an alignment table.")));
    }
}

TEST(CopyAlignmentResultsToMetadata, WritesRowZeroAndCountsOverAllRows) {
    v2::DataTable table = ReadAlignmentHelper::create_alignment_table(3);
    const std::string genome(253, 'g');
    set_genome(table, 0, genome);
    // Direction is stored as a signed byte; the expectations below read 43 back as the
    // one-character text "+".
    set_value<int8_t>(table, 0, "Direction", 43);
    const char* int_columns[] = {"GenomeStart", "GenomeEnd",     "StrandStart",  "StrandEnd",
                                 "NumEvents",   "NumInsertions", "NumDeletions", "NumAligned",
                                 "NumCorrect",  "StrandScore",   "BedHits",      "MappingQuality"};
    // Each integer column gets the next value from 1 to 12 in the listed order, which int_keys
    // below mirrors. StrandScore gets 10 and is reported as alignment_score.
    int32_t value = 1;
    for (const char* column : int_columns) {
        set_value<int32_t>(table, 0, column, value++);
    }
    set_value<float>(table, 0, "Coverage", 0.5f);
    set_value<float>(table, 0, "Identity", 0.25f);
    set_value<float>(table, 0, "Accuracy", 0.125f);
    // Row 1 starts at reference position 0 and so counts as no alignment.
    set_value<uint8_t>(table, 1, "IsSecondary", 1);
    // Row 2 has a non-zero start, so it counts as an alignment. Its StrandScore of 999 must not
    // reach the metadata, which takes values only from row 0.
    set_value<int32_t>(table, 2, "GenomeStart", 150);
    // Any non-zero IsSupplementary byte counts once, so 7 adds 1.
    set_value<uint8_t>(table, 2, "IsSupplementary", 7);
    set_value<int32_t>(table, 2, "StrandScore", 999);

    ReadHolder read;
    // A key that already holds text is overwritten rather than added, so the total stays at 20.
    read.metadata.insert("alignment_score", "stale text");
    add_table(read, std::move(table));
    ReadAlignmentHelper::copy_alignment_results_to_metadata(read);

    const auto& metadata = read.metadata;
    // 17 keys come from row 0 (IsSecondary and IsSupplementary get none), plus the three counts.
    EXPECT_EQ(metadata.size(), 20u);
    EXPECT_EQ(metadata.get_as_string("alignment_genome"), genome);
    EXPECT_EQ(metadata.get_as_string("alignment_direction"), "+");
    struct IntKey {
        const char* key;
        int32_t value;
    };
    // alignment_num_alignments is 2, from rows 0 and 2 with a non-zero GenomeStart. The secondary
    // count is 1, from row 1, even though that row is not counted as an alignment.
    const IntKey int_keys[] = {
            {"alignment_genome_start", 1},
            {"alignment_genome_end", 2},
            {"alignment_strand_start", 3},
            {"alignment_strand_end", 4},
            {"alignment_num_events", 5},
            {"alignment_num_insertions", 6},
            {"alignment_num_deletions", 7},
            {"alignment_num_aligned", 8},
            {"alignment_num_correct", 9},
            {"alignment_score", 10},
            {"alignment_bed_hits", 11},
            {"alignment_mapping_quality", 12},
            {"alignment_num_alignments", 2},
            {"alignment_num_secondary_alignments", 1},
            {"alignment_num_supplementary_alignments", 1},
    };
    for (const auto& expected : int_keys) {
        int32_t* stored = nullptr;
        ASSERT_TRUE(metadata.extract(expected.key, stored)) << expected.key;
        EXPECT_EQ(*stored, expected.value) << expected.key;
    }
    float* coverage = nullptr;
    ASSERT_TRUE(metadata.extract("alignment_coverage", coverage));
    EXPECT_EQ(*coverage, 0.5f);
    float* identity = nullptr;
    ASSERT_TRUE(metadata.extract("alignment_identity", identity));
    EXPECT_EQ(*identity, 0.25f);
    float* accuracy = nullptr;
    ASSERT_TRUE(metadata.extract("alignment_accuracy", accuracy));
    EXPECT_EQ(*accuracy, 0.125f);
}

TEST(CopyAlignmentResultsToMetadata, CountsByGenomeStartNotByRows) {
    v2::DataTable table = ReadAlignmentHelper::create_alignment_table(2);
    set_value<int32_t>(table, 1, "GenomeStart", 150);
    set_value<int32_t>(table, 0, "GenomeEnd", 80);
    ReadHolder read;
    add_table(read, std::move(table));
    ReadAlignmentHelper::copy_alignment_results_to_metadata(read);
    // Row 0 has GenomeStart 0 and is not counted even though its GenomeEnd is 80, which leaves row
    // 1 as the single alignment. Row 0's values are still copied.
    EXPECT_EQ(read.metadata.get_as_string("alignment_num_alignments"), "1");
    EXPECT_EQ(read.metadata.get_as_string("alignment_genome_start"), "0");
    EXPECT_EQ(read.metadata.get_as_string("alignment_genome_end"), "80");
    EXPECT_EQ(read.metadata.get_as_string("alignment_genome"), "");
}

TEST(CopyAlignmentResultsToMetadata, FailuresKeepWhatWasWrittenBefore) {
    ReadHolder without;
    // Without an align_results data set, the call throws before writing anything.
    EXPECT_THROW(ReadAlignmentHelper::copy_alignment_results_to_metadata(without), std::runtime_error);
    EXPECT_TRUE(without.metadata.empty());

    ReadHolder no_rows;
    add_table(no_rows, ReadAlignmentHelper::create_alignment_table(0));
    // A table with no rows writes no keys and does not throw.
    ReadAlignmentHelper::copy_alignment_results_to_metadata(no_rows);
    EXPECT_TRUE(no_rows.metadata.empty());

    // A table made with another field list stops at its first missing column.
    ReadHolder read;
    add_table(read, one_row_table({{"Genome", v2::DataSetType::fixed_string, 253},
                                   {"Direction", v2::DataSetType::int8, 0},
                                   {"GenomeStart", v2::DataSetType::int32, 0}}));
    EXPECT_THAT([&] { ReadAlignmentHelper::copy_alignment_results_to_metadata(read); },
                ThrowsMessage<std::out_of_range>(StrEq("map::at")));
    // Keys are written column by column: Genome, Direction and GenomeStart land before the lookup
    // of the next column throws.
    EXPECT_EQ(read.metadata.size(), 3u);
    EXPECT_TRUE(read.metadata.exists("alignment_genome_start"));

    // A column of the wrong width.
    ReadHolder wide;
    add_table(wide, one_row_table({{"Genome", v2::DataSetType::fixed_string, 253},
                                   {"Direction", v2::DataSetType::int32, 0}}));
    // A Direction column declared int32 fails its type check before any key is written, so not
    // even alignment_genome appears.
    EXPECT_THAT([&] { ReadAlignmentHelper::copy_alignment_results_to_metadata(wide); },
                ThrowsMessage<std::runtime_error>(StrEq("VecView type not compatible with field type.")));
    EXPECT_TRUE(wide.metadata.empty());
}

}  // namespace
