/*
 * Writes a read's barcoding and alignment results into FlatBuffers tables.
 * append_barcoding_arrangements reads metadata with defaults and builds the arrangement table
 * around front and rear BarcodeResults. append_alignment_results turns each row of the read's
 * alignment table into an AlignmentResults table, pairing row i with the next SAM line and with as
 * many BED lines as its BedHits. Every string and sub-table is created before the table that
 * refers to it, since a builder cannot nest object construction.
 */
#include "ipc_tools/fbbuilder_read_helper.h"

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "common/contract.h"
#include "interfaces/read_alignment.h"
#include "ipc_tools/metadata_values.h"

namespace ipc_tools {

namespace {

using vorn::data_wrappers::v2::DataTable;
using vorn::data_wrappers::v2::Field;
using vorn::data_wrappers::v2::Metadata;
namespace values = metadata_values;

// Shared by the front and rear results, which differ only in their key names. Passing in `empty`
// lets both tables point to one string.
flatbuffers::Offset<zorvan_ipc::BarcodeResults> append_barcode_results(flatbuffers::FlatBufferBuilder& builder,
                                                                       const Metadata& metadata,
                                                                       flatbuffers::Offset<flatbuffers::String> empty,
                                                                       const std::string& score_key,
                                                                       const std::string& index_key,
                                                                       const std::string& length_key) {
    const auto score = values::or_default<float>(metadata, score_key);
    const auto index = values::or_default<int32_t>(metadata, index_key);
    const auto foundseq_length = values::or_default<int32_t>(metadata, length_key);
    return zorvan_ipc::CreateBarcodeResults(builder, empty, score, index, foundseq_length);
}

// The text of a fixed-size string column of one row, up to its NUL.
std::string row_text(const DataTable& table, uint64_t row, const std::string& column) {
    const Field& field = table.fields.at(table.field_index.at(column));
    // The cell starts row * row_size bytes into row_data, plus the field's offset. For example,
    // row 2, row_size 64 and offset 8 give byte 136.
    const char* start = reinterpret_cast<const char*>(table.row_data.data() + row * table.row_size + field.offset);
    // strnlen stops at field.size, so a cell that fills its whole width without a NUL still gives
    // at most field.size characters.
    return std::string(start, strnlen(start, field.size));
}

// The next line of @p lines; an empty line once the text has run out.
std::string next_line(std::istringstream& lines) {
    std::string line;
    // line starts empty, and getline extracts nothing once the stream has run out or failed, so
    // every later call also gives "".
    std::getline(lines, line);
    return line;
}

std::string take_bed_lines(std::istringstream& bed_lines, int32_t hits, const std::string& bed_text) {
    std::string joined;
    // A hit count of 0 or less skips the loop and gives "".
    for (int32_t hit = 0; hit < hits; ++hit) {
        const std::string bed_line = next_line(bed_lines);
        // The whole BED text goes into the failure message, so the mismatch between hits and lines
        // can be seen.
        CONTRACT_CHECK(!bed_line.empty(), "BED hit without a corresponding BED line: " + bed_text);
        // Lines are joined only between entries. For example, two hits with lines "l1" and "l2"
        // give "l1\nl2".
        if (hit > 0) {
            joined += '\n';
        }
        joined += bed_line;
    }
    return joined;
}

}  // namespace

flatbuffers::Offset<zorvan_ipc::BarcodeArrangementResults> append_barcoding_arrangements(
        flatbuffers::FlatBufferBuilder& builder, const interfaces::ReadHolder& read) {
    const Metadata& metadata = read.metadata;
    // All strings and sub-tables are built before CreateBarcodeArrangementResults opens its table.
    const auto kit = builder.CreateString(values::or_default<std::string>(metadata, "barcode_kit"));
    const auto arrangement = builder.CreateString(values::or_default<std::string>(metadata, "barcode_arrangement"));
    const auto variant = builder.CreateString(values::or_default<std::string>(metadata, "barcode_variant"));
    const auto score = values::or_default<float>(metadata, "barcode_score");
    const auto trim_front = values::or_default<int32_t>(metadata, "trim_front");
    const auto trim_rear = values::or_default<int32_t>(metadata, "trim_rear");
    const auto empty = builder.CreateString("");
    // The front result takes the begin index and the rear result the end index.
    const auto front = append_barcode_results(builder, metadata, empty, "barcode_front_score",
                                              "barcode_front_begin_index", "barcode_front_foundseq_length");
    const auto rear = append_barcode_results(builder, metadata, empty, "barcode_rear_score", "barcode_rear_end_index",
                                             "barcode_rear_foundseq_length");
    // Arguments follow the generated function's parameter order, which puts arrangement before
    // kit, not the order in which the values were read.
    return zorvan_ipc::CreateBarcodeArrangementResults(builder, trim_front, trim_rear, arrangement, kit, variant, score,
                                                       front, rear);
}

flatbuffers::Offset<flatbuffers::Vector<flatbuffers::Offset<zorvan_ipc::AlignmentResults>>> append_alignment_results(
        flatbuffers::FlatBufferBuilder& builder, const interfaces::ReadHolder& read) {
    using interfaces::ReadAlignmentHelper;
    // Returning a default offset adds nothing to the builder, and the caller's alignments field
    // stays unset.
    if (!ReadAlignmentHelper::read_holder_contains_alignment_data(read)) {
        return {};
    }
    // The column views below are all taken from this one table and read by row index in the loop.
    const DataTable table = ReadAlignmentHelper::create_alignment_table_from_read_holder(read);
    // bed_text is kept whole only for the contract message; the lines themselves are read from the
    // separate stream bed_lines.
    const std::string bed_text = values::or_default<std::string>(read.metadata, "alignment_bed_lines");
    std::istringstream sam_lines(values::or_default<std::string>(read.metadata, "alignment_sam_record"));
    std::istringstream bed_lines(bed_text);

    const auto int32_column = [&table](const char* name) { return table.view_field<int32_t>(name); };
    const auto float_column = [&table](const char* name) { return table.view_field<float>(name); };
    const auto genome_start = int32_column("GenomeStart");
    const auto genome_end = int32_column("GenomeEnd");
    const auto strand_start = int32_column("StrandStart");
    const auto strand_end = int32_column("StrandEnd");
    const auto num_events = int32_column("NumEvents");
    const auto num_insertions = int32_column("NumInsertions");
    const auto num_deletions = int32_column("NumDeletions");
    const auto num_aligned = int32_column("NumAligned");
    const auto num_correct = int32_column("NumCorrect");
    const auto coverage = float_column("Coverage");
    const auto identity = float_column("Identity");
    const auto accuracy = float_column("Accuracy");
    const auto strand_score = int32_column("StrandScore");
    const auto bed_hits = int32_column("BedHits");
    const auto mapping_quality = int32_column("MappingQuality");
    // Direction is a signed byte; the two flags are bytes turned into bool by != 0 below.
    const auto direction = table.view_field<int8_t>("Direction");
    const auto is_secondary = table.view_field<uint8_t>("IsSecondary");
    const auto is_supplementary = table.view_field<uint8_t>("IsSupplementary");

    std::vector<flatbuffers::Offset<zorvan_ipc::AlignmentResults>> rows;
    rows.reserve(table.num_rows);
    for (uint64_t row = 0; row < table.num_rows; ++row) {
        // A row's three strings are built before CreateAlignmentResults opens that row's table.
        const auto genome = builder.CreateString(row_text(table, row, "Genome"));
        const auto sam_record = builder.CreateString(next_line(sam_lines));
        const auto row_bed_lines = builder.CreateString(take_bed_lines(bed_lines, bed_hits[row], bed_text));
        rows.push_back(zorvan_ipc::CreateAlignmentResults(
                builder, genome, genome_start[row], genome_end[row], strand_start[row], strand_end[row],
                num_events[row], num_insertions[row], num_deletions[row], num_aligned[row], num_correct[row],
                coverage[row], identity[row], accuracy[row], strand_score[row], sam_record, bed_hits[row],
                row_bed_lines, direction[row], mapping_quality[row], is_secondary[row] != 0,
                is_supplementary[row] != 0));
    }
    // The vector is created only after every row table is finished, as the builder requires.
    return builder.CreateVector(rows);
}

}  // namespace ipc_tools
