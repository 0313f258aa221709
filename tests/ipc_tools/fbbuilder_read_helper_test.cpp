// The server's side of called reads: barcoding and alignment results written
// into CalledBlockData tables and decoded again through the generated accessors.

#include "ipc_tools/fbbuilder_read_helper.h"

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../interfaces/alignment_test_support.h"
#include "builder_test_support.h"
#include "common/contract.h"

namespace {

using common::contract::ContractViolation;
using common::contract::ContractViolationPolicy;
using interfaces::ReadHolder;
using ipc_test::continue_after_violation;
using ipc_test::ContractPolicy;
using ipc_test::stores;
using namespace alignment_test;

// A finished buffer whose root is a CalledBlockData holding the barcoding and
// alignment tables built from the read.
class CalledBlock {
public:
    // Both result tables are appended before CalledBlockDataBuilder starts, because FlatBuffers
    // cannot build a table while another is open. The buffer is finished and then verified whole,
    // and m_verified keeps the outcome for each dereference. Passing nullptr to VerifyBuffer skips
    // the file-identifier check.
    explicit CalledBlock(const ReadHolder& read) {
        const auto barcoding = ipc_tools::append_barcoding_arrangements(m_builder, read);
        const auto alignments = ipc_tools::append_alignment_results(m_builder, read);
        zorvan_ipc::CalledBlockDataBuilder called(m_builder);
        called.add_barcoding(barcoding);
        called.add_alignments(alignments);
        m_builder.Finish(called.Finish());
        // Verifying first means the generated accessors used by the tests read only offsets
        // already checked to lie in the buffer.
        flatbuffers::Verifier verifier(m_builder.GetBufferPointer(), m_builder.GetSize());
        m_verified = verifier.VerifyBuffer<zorvan_ipc::CalledBlockData>(nullptr);
    }

    // EXPECT_TRUE rather than ASSERT_TRUE, since this returns a reference. A failed verification
    // is reported, but the root is still returned.
    const zorvan_ipc::CalledBlockData& operator*() const {
        EXPECT_TRUE(m_verified);
        return *flatbuffers::GetRoot<zorvan_ipc::CalledBlockData>(m_builder.GetBufferPointer());
    }

private:
    // The builder owns the bytes. The reference from operator* is valid only while this
    // CalledBlock lives.
    flatbuffers::FlatBufferBuilder m_builder;
    bool m_verified = false;
};

// The SAM and BED texts of each row, in row order.
std::vector<std::pair<std::string, std::string>> row_texts(const zorvan_ipc::CalledBlockData& called) {
    // Reads called.alignments() without a null check. Callers in the case loop assert it first.
    std::vector<std::pair<std::string, std::string>> texts;
    for (const auto* row : *called.alignments()) {
        texts.emplace_back(row->sam_record()->str(), row->bed_lines()->str());
    }
    return texts;
}

// The table is moved into the read. The texts go under the two metadata keys the alignment builder
// reads.
ReadHolder read_with_alignments(v2::DataTable table, const std::string& sam_text, const std::string& bed_text) {
    ReadHolder read;
    add_table(read, std::move(table));
    read.metadata.insert("alignment_sam_record", sam_text);
    read.metadata.insert("alignment_bed_lines", bed_text);
    return read;
}

using Texts = std::vector<std::pair<std::string, std::string>>;

// An empty read still gets empty strings and both front and rear tables. Its scalars are left out
// of the buffer rather than written.
TEST(BarcodingBuilder, ReadWithoutBarcodingKeysGetsEmptyTextsZerosAndBothResultTables) {
    const ReadHolder read;
    const CalledBlock called(read);
    const auto* barcoding = (*called).barcoding();
    ASSERT_NE(barcoding, nullptr);
    EXPECT_EQ(barcoding->barcode_kit()->str(), "");
    EXPECT_EQ(barcoding->barcode_arrangement()->str(), "");
    EXPECT_EQ(barcoding->barcode_variant()->str(), "");
    using Arrangement = zorvan_ipc::BarcodeArrangementResults;
    // stores tells whether a field is present in the table, so the EXPECT_FALSE shows the scalar
    // was not written.
    for (const auto scalar : {Arrangement::VT_TRIM_FRONT, Arrangement::VT_TRIM_REAR, Arrangement::VT_BARCODE_SCORE}) {
        EXPECT_FALSE(stores(*barcoding, scalar)) << scalar;
    }
    for (const auto* results : {barcoding->front(), barcoding->rear()}) {
        ASSERT_NE(results, nullptr);
        ASSERT_NE(results->reserved_text(), nullptr);
        EXPECT_EQ(results->reserved_text()->str(), "");
        EXPECT_FALSE(stores(*results, zorvan_ipc::BarcodeResults::VT_SCORE));
        EXPECT_FALSE(stores(*results, zorvan_ipc::BarcodeResults::VT_INDEX));
        EXPECT_FALSE(stores(*results, zorvan_ipc::BarcodeResults::VT_FOUNDSEQ_LENGTH));
    }
}

// Each key is read only with its expected type. trim_front given as uint64_t and the rear score
// given as double count as absent, so their fields read 0.
TEST(BarcodingBuilder, EveryKeyGoesToItsFieldAndMistypedKeysCountAsAbsent) {
    ReadHolder read;
    auto& metadata = read.metadata;
    metadata.insert("trim_front", uint64_t{11});  // not int32: absent
    metadata.insert("trim_rear", int32_t{12});
    metadata.insert("barcode_arrangement", "barcode07");
    metadata.insert("barcode_kit", "kitA");
    metadata.insert("barcode_variant", "var1");
    metadata.insert("barcode_score", 93.5f);
    metadata.insert("barcode_front_score", 90.25f);
    // The front result takes the begin index and the rear the end index. A negative value such as
    // -3 passes through unchanged.
    metadata.insert("barcode_front_begin_index", int32_t{-3});
    metadata.insert("barcode_front_foundseq_length", int32_t{24});
    metadata.insert("barcode_rear_score", 80.0);  // double: absent
    metadata.insert("barcode_rear_end_index", int32_t{1500});
    metadata.insert("barcode_rear_foundseq_length", int32_t{25});

    const CalledBlock called(read);
    const auto& barcoding = *(*called).barcoding();
    // 0 because the uint64_t value was not taken, not the 11 that was given.
    EXPECT_EQ(barcoding.trim_front(), 0);
    EXPECT_EQ(barcoding.trim_rear(), 12);
    EXPECT_EQ(barcoding.barcode_arrangement()->str(), "barcode07");
    EXPECT_EQ(barcoding.barcode_kit()->str(), "kitA");
    EXPECT_EQ(barcoding.barcode_variant()->str(), "var1");
    EXPECT_FLOAT_EQ(barcoding.barcode_score(), 93.5f);
    EXPECT_FLOAT_EQ(barcoding.front()->score(), 90.25f);
    EXPECT_EQ(barcoding.front()->index(), -3);
    EXPECT_EQ(barcoding.front()->foundseq_length(), 24);
    EXPECT_FLOAT_EQ(barcoding.rear()->score(), 0.0f);
    EXPECT_EQ(barcoding.rear()->index(), 1500);
    EXPECT_EQ(barcoding.rear()->foundseq_length(), 25);
}

// A SAM text without an alignment table gives a null offset and adds no bytes, so the builder size
// stays as it was.
TEST(AlignmentBuilder, ReadWithoutAlignmentDataWritesNothing) {
    ReadHolder read;
    read.metadata.insert("alignment_sam_record", "line");
    flatbuffers::FlatBufferBuilder builder;
    const auto before = builder.GetSize();
    EXPECT_TRUE(ipc_tools::append_alignment_results(builder, read).IsNull());
    EXPECT_EQ(builder.GetSize(), before);
}

// Row 0 fills every column, with the int columns taking 100 to 110, so a swapped column shows as a
// wrong number. Row 1 sets only the genome and the direction.
TEST(AlignmentBuilder, EveryColumnGoesToItsField) {
    v2::DataTable table = ReadAlignmentHelper::create_alignment_table(2);
    // A genome name at the maximum length must come through whole.
    const std::string longest_genome(ReadAlignmentHelper::MAX_GENOME_NAME_LENGTH, 'g');
    set_genome(table, 0, "chr1");
    set_genome(table, 1, longest_genome);
    const char* int_columns[] = {"GenomeStart", "GenomeEnd",     "StrandStart",   "StrandEnd",
                                 "NumEvents",   "NumInsertions", "NumDeletions",  "NumAligned",
                                 "NumCorrect",  "StrandScore",   "MappingQuality"};
    int32_t value = 100;
    for (const char* column : int_columns) {
        set_value<int32_t>(table, 0, column, value++);
    }
    set_value<float>(table, 0, "Coverage", 0.5f);
    set_value<float>(table, 0, "Identity", 0.75f);
    set_value<float>(table, 0, "Accuracy", 0.875f);
    // Direction is an int8 holding a character such as '-'.
    set_value<int8_t>(table, 0, "Direction", '-');
    set_value<uint8_t>(table, 0, "IsSecondary", 1);
    // 7 reads back as true, so any nonzero byte counts as set.
    set_value<uint8_t>(table, 0, "IsSupplementary", 7);
    // -3 is stored as is, so Direction is not limited to strand characters.
    set_value<int8_t>(table, 1, "Direction", -3);

    const CalledBlock called(read_with_alignments(std::move(table), "sam0\nsam1", ""));
    const auto& rows = *(*called).alignments();
    ASSERT_EQ(rows.size(), 2u);
    const auto& first = *rows.Get(0);
    EXPECT_EQ(first.Genome()->str(), "chr1");
    const int32_t decoded[] = {first.GenomeStart(), first.GenomeEnd(),     first.StrandStart(),   first.StrandEnd(),
                               first.NumEvents(),   first.NumInsertions(), first.NumDeletions(),  first.NumAligned(),
                               first.NumCorrect(),  first.StrandScore(),   first.MappingQuality()};
    // 11 matches the count of int_columns. Entry i was set to 100 + i in that same order.
    for (int32_t i = 0; i < 11; ++i) {
        EXPECT_EQ(decoded[i], 100 + i) << int_columns[i];
    }
    EXPECT_FLOAT_EQ(first.Coverage(), 0.5f);
    EXPECT_FLOAT_EQ(first.Identity(), 0.75f);
    EXPECT_FLOAT_EQ(first.Accuracy(), 0.875f);
    EXPECT_EQ(first.Direction(), '-');
    EXPECT_TRUE(first.IsSecondary());
    EXPECT_TRUE(first.IsSupplementary());
    EXPECT_EQ(first.sam_record()->str(), "sam0");

    const auto& second = *rows.Get(1);
    EXPECT_EQ(second.Genome()->str(), longest_genome);
    EXPECT_EQ(second.Direction(), -3);
    EXPECT_FALSE(second.IsSecondary());
    // Row 1 never set GenomeStart, and the unset column is left out of its table.
    EXPECT_FALSE(stores(second, zorvan_ipc::AlignmentResults::VT_GENOMESTART));
    EXPECT_EQ(second.sam_record()->str(), "sam1");
}

// The SAM text is split at '\n' and gives one line per row in order, with "" once the lines run
// out. Each row then takes as many BED lines as its bed hits, joined with '\n'. A hit count of 0
// or below takes none. For example, hits {2, 1} with "b1\nb2\nb3" give row 0 "b1\nb2" and row 1
// "b3". The table sets the row count, so a trailing '\n' adds no row.
TEST(AlignmentBuilder, DealsSamLinesOnePerRowAndBedLinesByBedHits) {
    struct Case {
        const char* name;
        std::vector<int32_t> bed_hits;
        std::string sam_text;
        std::string bed_text;
        Texts expected;
    };
    const Case cases[] = {
            {"SAM text runs out", {0, 0}, "only", "", {{"only", ""}, {"", ""}}},
            {"BED lines by hits", {2, 1}, "a\nb\n", "b1\nb2\nb3", {{"a", "b1\nb2"}, {"b", "b3"}}},
            {"rows without hits take no BED line",
             {0, 1, -2, 1},
             "a\nb\nc\nd",
             "x\ny",
             {{"a", ""}, {"b", "x"}, {"c", ""}, {"d", "y"}}},
            {"empty SAM lines stay one per row", {0, 0, 0}, "\n\n", "", {{"", ""}, {"", ""}, {"", ""}}},
            {"no rows", {}, "a", "x", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const CalledBlock called(read_with_alignments(table_with_bed_hits(c.bed_hits), c.sam_text, c.bed_text));
        // With no rows, alignments is still written as an empty vector, not left null.
        ASSERT_NE((*called).alignments(), nullptr);
        EXPECT_EQ(row_texts(*called), c.expected);
    }
}

// An int32_t under the SAM key is not text, so it reads as "".
TEST(AlignmentBuilder, TextsOfAnotherTypeCountAsEmpty) {
    ReadHolder read;
    add_table(read, table_with_bed_hits({0}));
    read.metadata.insert("alignment_sam_record", int32_t{5});
    const CalledBlock called(read);
    EXPECT_EQ(row_texts(*called), (Texts{{"", ""}}));
}

// Hits {1, 1} with a single BED line leave the second row's hit with no line. Under
// report_and_throw, the report goes to stderr and names the whole BED text, the source file and
// the failed condition, and then ContractViolation is thrown.
TEST(AlignmentBuilder, BedHitWithoutABedLineIsAContractViolationNamingTheWholeBedText) {
    const ReadHolder read = read_with_alignments(table_with_bed_hits({1, 1}), "a\nb", "only line");
    {
        // The inner block limits this policy to the throwing check below.
        const ContractPolicy policy(ContractViolationPolicy::report_and_throw);
        testing::internal::CaptureStderr();
        // The throw leaves CalledBlock's constructor, so no object is made.
        EXPECT_THROW(CalledBlock{read}, ContractViolation);
        const std::string report = testing::internal::GetCapturedStderr();
        EXPECT_NE(report.find("Contract violation. BED hit without a corresponding BED line: only line\n"),
                  std::string::npos)
                << report;
        EXPECT_NE(report.find("fbbuilder_read_helper"), std::string::npos) << report;
        EXPECT_NE(report.find("\"!bed_line.empty()\""), std::string::npos) << report;
    }
    // Under continue_after_violation, building goes on and the second row takes the empty line.
    const ContractPolicy policy(continue_after_violation);
    testing::internal::CaptureStderr();
    const CalledBlock called(read);
    // The report is captured and dropped, so it does not reach the test output.
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(row_texts(*called), (Texts{{"a", "only line"}, {"b", ""}})) << "the empty line is used";
}

}  // namespace
