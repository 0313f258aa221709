#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "alignment_test_support.h"

using namespace alignment_test;
using testing::ElementsAre;
using testing::IsEmpty;
using testing::StrEq;
using testing::ThrowsMessage;
using Lines = std::vector<ReadAlignmentHelper::AlignmentSamLine>;

namespace {

// Flag 4 (unmapped), "*" for reference and CIGAR, zero positions and mapping quality, then the
// sequence and qualities of unmapped_read.
const std::string UNMAPPED_R1 = "r1\t4\t*\t0\t0\t*\t*\t0\t0\tACGT\tIIII";
// Eleven fields: exactly the ten TABs a SAM record needs.
const std::string MAPPED_LINE = "r1\t0\tchr1\t100\t60\t4M\t*\t0\t0\tACGT\tIIII";

// A called read without alignments: strand and read id "r1", sequence "ACGT", qualities "IIII".
ReadHolder unmapped_read() {
    ReadHolder read;
    read.metadata.insert("strand_id", "r1");
    read.metadata.insert("read_id", "r1");
    add_text(read, dataset::sequence, "ACGT");
    add_text(read, dataset::qstring, "IIII");
    return read;
}

// The threshold and with_moves are passed through unchanged. Most tests use threshold 0 with moves
// on.
Lines extract(const ReadHolder& read, uint8_t threshold = 0, bool with_moves = true) {
    return ReadAlignmentHelper::extract_sam_and_bed_lines_from_read_holder(read, threshold, with_moves);
}

std::string first_line(const ReadHolder& read, bool with_moves = true) {
    return extract(read, 0, with_moves).at(0).sam_line;
}

// The read-field tags of line 0: whatever follows the unmapped record of "r1".
std::string field_tags(const ReadHolder& read) {
    const std::string line = first_line(read);
    // Compares the unmapped record plus its trailing TAB. The +1 skips that TAB, so the returned
    // text starts at the first tag.
    EXPECT_EQ(line.compare(0, UNMAPPED_R1.size() + 1, UNMAPPED_R1 + "\t"), 0) << line;
    return line.substr(UNMAPPED_R1.size() + 1);
}

TEST(ExtractSamLines, UnmappedReadGetsOneRecordWithTheDuplexTag) {
    const ReadHolder read = unmapped_read();
    const Lines lines = extract(read);
    ASSERT_EQ(lines.size(), 1u);
    // dx:i:0 marks a simplex read and is the last tag in every line expected in this file.
    EXPECT_EQ(lines[0].sam_line, UNMAPPED_R1 + "\tdx:i:0");
    EXPECT_THAT(lines[0].bed_lines, IsEmpty());

    ReadHolder without_read_id = unmapped_read();
    // While read_id equals the strand id "r1", no pi tag is written. Without read_id, an empty
    // pi:Z: tag is written instead of raising an error.
    without_read_id.metadata.remove("read_id");
    EXPECT_EQ(first_line(without_read_id), UNMAPPED_R1 + "\tpi:Z:\tdx:i:0");

    ReadHolder empty = unmapped_read();
    empty.datasets.clear();
    add_text(empty, dataset::sequence, "");
    add_text(empty, dataset::qstring, "");
    // An empty sequence and empty qualities are each written as "*", the SAM placeholder for an
    // absent field.
    EXPECT_EQ(first_line(empty), "r1\t4\t*\t0\t0\t*\t*\t0\t0\t*\t*\tdx:i:0");
}

TEST(ExtractSamLines, DuplexReadIsNamedAfterBothStrands) {
    ReadHolder read = unmapped_read();
    read.metadata.insert("duplex_strand_1", "a");
    read.metadata.insert("duplex_strand_2", "b");
    // The two duplex names, joined by ";", replace strand_id as the read name, and dx:i:1 marks
    // the read as duplex.
    EXPECT_EQ(first_line(read), "a;b\t4\t*\t0\t0\t*\t*\t0\t0\tACGT\tIIII\tdx:i:1");

    // An empty first strand still names the read, but does not make it a duplex read.
    read.metadata.insert("duplex_strand_1", "");
    // With an empty first name, dx drops to 0, yet the joined name ";b" is still written.
    EXPECT_EQ(first_line(read), ";b\t4\t*\t0\t0\t*\t*\t0\t0\tACGT\tIIII\tdx:i:0");

    ReadHolder half = unmapped_read();
    half.metadata.insert("duplex_strand_1", "a");
    // A lone duplex_strand_1 does not fall back to strand_id. The missing partner is reported as
    // an out_of_range key error.
    EXPECT_THAT([&] { extract(half); }, ThrowsMessage<std::out_of_range>(StrEq("Key 'duplex_strand_2' not found.")));
    // A non-string value counts as absent: duplex_strand_1 holding the int 7 gives the same "not
    // found" message as a missing key.
    half.metadata.insert("duplex_strand_1", 7);
    half.metadata.insert("duplex_strand_2", "b");
    EXPECT_THAT([&] { extract(half); }, ThrowsMessage<std::out_of_range>(StrEq("Key 'duplex_strand_1' not found.")));
}

TEST(ExtractSamLines, AlignedReadDealsOutBedLinesByBedHits) {
    struct Case {
        std::vector<int32_t> bed_hits;
        std::string sam_text;
        std::vector<std::string> first_bed;
        std::vector<std::string> second_bed;
        std::string second_sam;
    };
    // BedHits deal the stored lines out in order. {2,1} gives b1,b2 to record 0 and b3 to record
    // 1. {-1,1} gives record 0 nothing and b1 to record 1. {1,3} has only one stored record, so
    // record 1 is an empty string and its three hits take b2, b3 and an empty line.
    const Case cases[] = {
            {{2, 1}, MAPPED_LINE + "\nsecond", {"b1", "b2"}, {"b3"}, "second"},
            {{2, 0}, MAPPED_LINE + "\nsecond", {"b1", "b2"}, {}, "second"},
            {{-1, 1}, MAPPED_LINE + "\nsecond", {}, {"b1"}, "second"},
            // Fewer lines than rows or BED hits: the missing ones are empty.
            {{1, 3}, MAPPED_LINE, {"b1"}, {"b2", "b3", ""}, ""},
    };
    for (const auto& c : cases) {
        ReadHolder read = unmapped_read();
        add_table(read, table_with_bed_hits(c.bed_hits));
        read.metadata.insert("alignment_sam_record", c.sam_text);
        read.metadata.insert("alignment_bed_lines", "b1\nb2\nb3");
        const Lines lines = extract(read);
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[0].sam_line, MAPPED_LINE + "\tdx:i:0");
        EXPECT_EQ(lines[0].bed_lines, c.first_bed);
        EXPECT_EQ(lines[1].sam_line, c.second_sam) << "only line 0 gets tags";
        EXPECT_EQ(lines[1].bed_lines, c.second_bed);
    }
}

TEST(ExtractSamLines, FallsBackToTheUnmappedRecord) {
    // No rows, or a first alignment on reference "*": the stored lines are dropped.
    ReadHolder no_rows = unmapped_read();
    // A table with zero rows still counts as alignment data, yet extraction below falls back to
    // the unmapped record.
    add_table(no_rows, table_with_bed_hits({}));
    EXPECT_TRUE(ReadAlignmentHelper::read_holder_contains_alignment_data(no_rows));
    EXPECT_FALSE(ReadAlignmentHelper::read_holder_contains_alignment_data(unmapped_read()));

    ReadHolder star = unmapped_read();
    add_table(star, table_with_bed_hits({1, 1}));
    // The first stored record has reference "*". This discards every stored record, including the
    // mapped second one, together with its BED lines.
    star.metadata.insert("alignment_sam_record", "r1\t4\t*\t0\t0\t*\t*\t0\t0\tACGT\tIIII\nr1\t0\tchr1");
    star.metadata.insert("alignment_bed_lines", "b1\nb2");

    for (const ReadHolder* read : {&no_rows, &star}) {
        const Lines lines = extract(*read);
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].sam_line, UNMAPPED_R1 + "\tdx:i:0");
        EXPECT_THAT(lines[0].bed_lines, IsEmpty());
    }
}

TEST(ExtractSamLines, ChecksOnlyTheFirstLineForElevenFields) {
    const std::string nine_tabs = "r1\t0\tchr1\t100\t60\t4M\t*\t0\t0\tACGT";
    ReadHolder read = unmapped_read();
    add_table(read, table_with_bed_hits({0, 0}));
    read.metadata.insert("alignment_sam_record", nine_tabs + "\n" + MAPPED_LINE);
    // The first record has only nine TABs. The message puts a newline between the prefix and the
    // offending line.
    EXPECT_THAT([&] { extract(read); },
                ThrowsMessage<std::runtime_error>(StrEq("Malformed alignment SAM line: \n" + nine_tabs)));

    // The same short line in second place is not checked and passes through as is.
    read.metadata.insert("alignment_sam_record", MAPPED_LINE + "\n" + nine_tabs);
    const Lines lines = extract(read);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1].sam_line, nine_tabs);
}

TEST(ExtractAlignmentSamLines, IsEmptyWithoutAlignmentResults) {
    // This variant returns no line at all when there are no alignment results, instead of falling
    // back to an unmapped record.
    EXPECT_THAT(ReadAlignmentHelper::extract_alignment_sam_and_bed_lines_from_read_holder(unmapped_read()), IsEmpty());
}

TEST(ExtractSamLines, AppendsBaseModificationMoveAndFieldTagsToLineZeroInOrder) {
    ReadHolder read = unmapped_read();
    add_table(read, table_with_bed_hits({0, 0}));
    read.metadata.insert("alignment_sam_record", MAPPED_LINE + "\nsecond");
    read.metadata.insert("base_mod_alphabet", "C m");
    read.metadata.insert("base_mod_long_names", "5mC");
    // "ACGT": the C at position 1 carries 200 on channel "m".
    add_bytes(read, dataset::base_mod_probs, {0, 0, 0, 200, 0, 0, 0, 0});
    add_bytes(read, dataset::movement, {1, 0, 127});
    read.metadata.insert("model_stride", uint64_t{200});
    read.metadata.insert("channel", int32_t{112});

    // MM lists the modified C with skip count 0, meaning the first C in the read. ML carries its
    // probability 200, and MN:i:4 gives the sequence length the tags refer to.
    const std::string base_mods = "MM:Z:C+m.,0;\tML:B:C,200\tMN:i:4";
    const Lines with_moves = extract(read, 128, true);
    // The move tag holds the stride, then each move, then one extra 0. Stride 200 is written as a
    // signed byte, 200 − 256 = −56, giving -56,1,0,127,0.
    EXPECT_EQ(with_moves[0].sam_line, MAPPED_LINE + "\t" + base_mods + "\tmv:B:c,-56,1,0,127,0\tch:i:112\tdx:i:0");
    EXPECT_EQ(with_moves[1].sam_line, "second");
    // Turning moves off removes only the mv tag. The other tags keep their order.
    EXPECT_EQ(extract(read, 128, false)[0].sam_line, MAPPED_LINE + "\t" + base_mods + "\tch:i:112\tdx:i:0");

    read.metadata.insert("base_mod_context", "_:XG:_:_");
    // With a context string, the MM mode changes from "." to "?". Even at threshold 255, above the
    // stored 200, the call is still listed with its probability.
    EXPECT_EQ(extract(read, 255, false)[0].sam_line,
              MAPPED_LINE + "\tMM:Z:C+m?,0;\tML:B:C,200\tMN:i:4\tch:i:112\tdx:i:0");
}

TEST(ExtractSamLines, MoveTableTagNeedsMovesAndTheModelStride) {
    ReadHolder no_moves = unmapped_read();
    // With no movement data set there is no mv tag and no error, even though model_stride is also
    // absent.
    EXPECT_EQ(first_line(no_moves), UNMAPPED_R1 + "\tdx:i:0");

    ReadHolder empty_moves = unmapped_read();
    add_bytes(empty_moves, dataset::movement, {});
    empty_moves.metadata.insert("model_stride", uint64_t{5});
    // An empty movement data set writes no mv tag either, even with a stride present.
    EXPECT_EQ(first_line(empty_moves), UNMAPPED_R1 + "\tdx:i:0");

    ReadHolder moves = unmapped_read();
    add_bytes(moves, dataset::movement, {127, 0});
    moves.metadata.insert("model_stride", uint64_t{5});
    // Stride 5 fits a signed byte unchanged: 5, the moves 127 and 0, then the extra 0.
    EXPECT_EQ(first_line(moves), UNMAPPED_R1 + "\tmv:B:c,5,127,0,0\tdx:i:0");

    moves.metadata.insert("model_stride", uint32_t{5});
    // model_stride must be a uint64_t. A uint32_t counts as missing, but only when moves are
    // written, as the next line shows.
    EXPECT_THAT([&] { extract(moves); }, ThrowsMessage<std::out_of_range>(StrEq("Key 'model_stride' not found.")));
    EXPECT_EQ(first_line(moves, false), UNMAPPED_R1 + "\tdx:i:0");
}

TEST(ReadFieldTags, WritesEveryFieldInOrder) {
    ReadHolder read = unmapped_read();
    auto& metadata = read.metadata;
    metadata.insert("read_id", "parent");
    metadata.insert("mean_qscore", 12.5f);
    metadata.insert("mux", uint32_t{3});
    metadata.insert("channel", int32_t{-2});
    metadata.insert("read_number", uint32_t{4000000000u});
    metadata.insert("time_stamp", "2024-01-01T00:00:00Z");
    metadata.insert("filename", "/data/run1/reads_0.dat");
    metadata.insert("duration", uint64_t{12345});
    metadata.insert("trimmed_samples", uint64_t{10});
    metadata.insert("scaling_median", 95.123456f);
    metadata.insert("scaling_med_abs_dev", 1234567.0f);
    metadata.insert("scaling_version", "v2");
    metadata.insert("sampling_rate", 4000.0f);
    metadata.insert("is_duplex_parent", true);
    // The score 12.5 rounds to 13. f5 keeps only the file name. sm and sd are printed with six
    // significant digits. du is 12345 / 4000 = 3.08625 seconds. pi is written because read_id
    // differs from the strand id, and a duplex parent gets dx:i:-1.
    EXPECT_EQ(field_tags(read),
              "qs:i:13\tmx:i:3\tch:i:-2\trn:i:4000000000\tst:Z:2024-01-01T00:00:00Z\tf5:Z:reads_0.dat\t"
              "ns:i:12345\tts:i:10\tsm:f:95.1235\tsd:f:1.23457e+06\tsv:Z:v2\tdu:f:3.08625\tpi:Z:parent\t"
              "dx:i:-1");
}

TEST(ReadFieldTags, ExampleRead) {
    ReadHolder read = unmapped_read();
    read.metadata.insert("mean_qscore", 11.6f);
    read.metadata.insert("mux", uint32_t{3});
    read.metadata.insert("channel", int32_t{112});
    // 11.6 rounds to 12. Fields that are absent write no tag.
    EXPECT_EQ(field_tags(read), "qs:i:12\tmx:i:3\tch:i:112\tdx:i:0");
}

TEST(ReadFieldTags, OptionalFieldCases) {
    struct Case {
        const char* what;
        void (*fill)(ReadHolder&);
        std::string tags;
    };
    // Text and flag fields of another type are skipped or defaulted rather than raising an error.
    // "/data/run1/" ends in a folder and gives ".". Duration 4000 at 4000 Hz prints as 1. sm and
    // sd need both values. A non-string scaling_version becomes "med_mad". −2.5 rounds to −3.
    const Case cases[] = {
            {"file in a folder", [](ReadHolder& r) { r.metadata.insert("filename", "/data/run1/reads_0.dat"); },
             "f5:Z:reads_0.dat\tdx:i:0"},
            {"folder path", [](ReadHolder& r) { r.metadata.insert("filename", "/data/run1/"); }, "f5:Z:.\tdx:i:0"},
            {"bare file", [](ReadHolder& r) { r.metadata.insert("filename", "reads.dat"); }, "f5:Z:reads.dat\tdx:i:0"},
            {"empty file name", [](ReadHolder& r) { r.metadata.insert("filename", ""); }, "dx:i:0"},
            {"file name of another type", [](ReadHolder& r) { r.metadata.insert("filename", 3); }, "dx:i:0"},
            {"whole seconds",
             [](ReadHolder& r) {
                 r.metadata.insert("duration", uint64_t{4000});
                 r.metadata.insert("sampling_rate", 4000.0f);
             },
             "ns:i:4000\tdu:f:1\tdx:i:0"},
            {"scaling median alone", [](ReadHolder& r) { r.metadata.insert("scaling_median", 1.5f); }, "dx:i:0"},
            {"scaling without version",
             [](ReadHolder& r) {
                 r.metadata.insert("scaling_median", 1.5f);
                 r.metadata.insert("scaling_med_abs_dev", 0.25f);
                 r.metadata.insert("scaling_version", 2);
             },
             "sm:f:1.5\tsd:f:0.25\tsv:Z:med_mad\tdx:i:0"},
            {"duplex parent flag of another type", [](ReadHolder& r) { r.metadata.insert("is_duplex_parent", 1); },
             "dx:i:0"},
            {"negative score rounds away from zero", [](ReadHolder& r) { r.metadata.insert("mean_qscore", -2.5f); },
             "qs:i:-3\tdx:i:0"},
    };
    for (const auto& c : cases) {
        ReadHolder read = unmapped_read();
        c.fill(read);
        EXPECT_EQ(field_tags(read), c.tags) << c.what;
    }
}

TEST(ReadFieldTags, ValuesOfTheWrongTypeNameTheirKey) {
    // These fields throw on a wrong type, naming their key. A double where a float is read, or a
    // uint64_t where a uint32_t is read, is refused. The scaling pairs and the duration set
    // alongside sampling_rate make sure the mistyped value is actually read.
    const std::pair<const char*, void (*)(ReadHolder&)> cases[] = {
            {"mean_qscore", [](ReadHolder& r) { r.metadata.insert("mean_qscore", 11.6); }},
            {"mux", [](ReadHolder& r) { r.metadata.insert("mux", int32_t{3}); }},
            {"channel", [](ReadHolder& r) { r.metadata.insert("channel", uint32_t{3}); }},
            {"read_number", [](ReadHolder& r) { r.metadata.insert("read_number", uint64_t{3}); }},
            {"time_stamp", [](ReadHolder& r) { r.metadata.insert("time_stamp", 3); }},
            {"duration", [](ReadHolder& r) { r.metadata.insert("duration", uint32_t{3}); }},
            {"trimmed_samples", [](ReadHolder& r) { r.metadata.insert("trimmed_samples", 3); }},
            {"scaling_median",
             [](ReadHolder& r) {
                 r.metadata.insert("scaling_median", 1.0);
                 r.metadata.insert("scaling_med_abs_dev", 1.0f);
             }},
            {"scaling_med_abs_dev",
             [](ReadHolder& r) {
                 r.metadata.insert("scaling_median", 1.0f);
                 r.metadata.insert("scaling_med_abs_dev", 1.0);
             }},
            {"sampling_rate",
             [](ReadHolder& r) {
                 r.metadata.insert("duration", uint64_t{1});
                 r.metadata.insert("sampling_rate", 4000.0);
             }},
    };
    for (const auto& [key, fill] : cases) {
        ReadHolder read = unmapped_read();
        fill(read);
        EXPECT_THAT([&] { extract(read); },
                    ThrowsMessage<std::out_of_range>(StrEq("Key '" + std::string(key) + "' not found.")));
    }
}

TEST(ExtractSamLines, ReportsMissingOrMistypedReadData) {
    struct Case {
        const char* what;
        void (*change)(ReadHolder&);
        std::string message;
    };
    // Each case must raise std::runtime_error with exactly this message. Some messages come from
    // the data views rather than from the SAM code.
    const Case runtime_cases[] = {
            {"no qstring", [](ReadHolder& r) { r.datasets.erase(dataset::qstring); },
             "Read r1 does not contain a qstring! Cannot generate SAM line."},
            {"no sequence", [](ReadHolder& r) { r.datasets.erase(dataset::sequence); },
             "Read r1 does not contain a sequence! Cannot generate SAM line."},
            {"sequence of bytes",
             [](ReadHolder& r) {
                 r.datasets.erase(dataset::sequence);
                 add_bytes(r, dataset::sequence, {'A', 'C', 'G', 'T'});
             },
             "Data does not view string data."},
            {"qualities too short",
             [](ReadHolder& r) {
                 r.datasets.erase(dataset::qstring);
                 // Three quality characters against four bases fail the size check.
                 add_text(r, dataset::qstring, "III");
             },
             "make_unmapped_sam_line failed: sequence and qscore do not match size!"},
            {"empty name and qualities too short",
             [](ReadHolder& r) {
                 // With both faults present, the size mismatch is reported, so that check runs
                 // before the empty-name check.
                 r.metadata.insert("strand_id", "");
                 r.datasets.erase(dataset::qstring);
                 add_text(r, dataset::qstring, "III");
             },
             "make_unmapped_sam_line failed: sequence and qscore do not match size!"},
            {"empty name", [](ReadHolder& r) { r.metadata.insert("strand_id", ""); },
             "make_unmapped_sam_line failed: Empty read_name string provided!"},
            {"probabilities of another type",
             [](ReadHolder& r) {
                 v2::DataSetData probabilities;
                 // An int8_t array is refused when the probabilities are viewed, because of its
                 // element type.
                 probabilities.own(std::vector<int8_t>(4, 0));
                 r.datasets.emplace(dataset::base_mod_probs, std::move(probabilities));
             },
             "Invalid array type requested."},
            {"probabilities of the wrong size",
             [](ReadHolder& r) {
                 r.metadata.insert("base_mod_alphabet", "C m");
                 // Three bytes cannot equal 4 bases × 2 channels = 8.
                 add_bytes(r, dataset::base_mod_probs, {1, 2, 3});
             },
             "generate_modbase_string failed: Mismatch between modbase_probs size and sequence length * num channels "
             "in modbase_alphabet!"},
            {"invalid modification code",
             [](ReadHolder& r) {
                 r.metadata.insert("base_mod_alphabet", "C mh");
                 // The message names the rejected code as it was given, "mh".
                 add_bytes(r, dataset::base_mod_probs, std::vector<uint8_t>(8, 0));
             },
             "generate_modbase_string failed: Invalid modified base code: mh"},
            {"bad context",
             [](ReadHolder& r) {
                 r.metadata.insert("base_mod_alphabet", "C m");
                 // A two-part context is refused, while the context used earlier has four
                 // colon-separated parts.
                 r.metadata.insert("base_mod_context", "_:XG");
                 add_bytes(r, dataset::base_mod_probs, std::vector<uint8_t>(8, 0));
             },
             "Invalid base modification context string."},
            {"moves of another type",
             [](ReadHolder& r) {
                 v2::DataSetData moves;
                 moves.own(std::vector<uint16_t>(4, 1));
                 r.datasets.emplace(dataset::movement, std::move(moves));
             },
             "Invalid array type requested."},
            {"borrowed moves without data",
             [](ReadHolder& r) {
                 // Declares four uint8 elements but holds no data pointer. model_stride is set so
                 // that the moves are actually viewed.
                 v2::DataSetData moves;
                 moves.type = v2::DataSetType::uint8;
                 moves.element_size = 1;
                 moves.count = 4;
                 r.datasets.emplace(dataset::movement, std::move(moves));
                 r.metadata.insert("model_stride", uint64_t{5});
             },
             "Cannot view nullptr with size > 0"},
    };
    for (const auto& c : runtime_cases) {
        ReadHolder read = unmapped_read();
        c.change(read);
        EXPECT_THAT([&] { extract(read); }, ThrowsMessage<std::runtime_error>(StrEq(c.message))) << c.what;
    }

    const Case key_cases[] = {
            // The name is read before any data set is looked at.
            {"no strand id",
             [](ReadHolder& r) {
                 r.metadata.remove("strand_id");
                 r.datasets.clear();
             },
             "Key 'strand_id' not found."},
            {"no read id for the message",
             [](ReadHolder& r) {
                 // The missing-qstring message names the read by read_id, so removing read_id as
                 // well turns that error into a missing-key error.
                 r.metadata.remove("read_id");
                 r.datasets.erase(dataset::qstring);
             },
             "Key 'read_id' not found."},
    };
    for (const auto& c : key_cases) {
        ReadHolder read = unmapped_read();
        c.change(read);
        EXPECT_THAT([&] { extract(read); }, ThrowsMessage<std::out_of_range>(StrEq(c.message))) << c.what;
    }
}

TEST(ExtractSamLines, DoesNotChangeTheRead) {
    ReadHolder read = unmapped_read();
    add_table(read, table_with_bed_hits({1}));
    read.metadata.insert("alignment_sam_record", MAPPED_LINE);
    read.metadata.insert("alignment_bed_lines", "b1");
    const v2::Metadata before = read.metadata;
    // Only the address of the row data is kept, so the checks show the rows are neither moved nor
    // reallocated by extraction.
    const void* rows = read.datasets.at(dataset::align_results).data;
    extract(read);
    EXPECT_TRUE(read.metadata == before);
    EXPECT_EQ(read.datasets.at(dataset::align_results).data, rows);
    // The three data sets are sequence, qstring and align_results. Extraction adds none.
    EXPECT_EQ(read.datasets.size(), 3u);
}

// Text fields that would forge SAM fields or records: every one the line is
// built from is refused with the SAM error, never written.
TEST(SamTextInjection, FieldsWithATabOrLineBreakAreRefused) {
    const struct {
        const char* field;
        std::function<void(ReadHolder&)> change;
    } cases[] = {
            {"strand_id", [](ReadHolder& r) { r.metadata.insert("strand_id", "r1\t4\t*"); }},
            {"strand_id", [](ReadHolder& r) { r.metadata.insert("strand_id", "r1\nforged\t4"); }},
            {"strand_id", [](ReadHolder& r) { r.metadata.insert("strand_id", "r1\r"); }},
            {"duplex_strand_1",
             [](ReadHolder& r) {
                 r.metadata.insert("duplex_strand_1", "a\tb");
                 r.metadata.insert("duplex_strand_2", "c");
             }},
            {"duplex_strand_2",
             [](ReadHolder& r) {
                 r.metadata.insert("duplex_strand_1", "a");
                 r.metadata.insert("duplex_strand_2", "c\n");
             }},
            {"sequence",
             [](ReadHolder& r) {
                 r.datasets.erase(dataset::sequence);
                 add_text(r, dataset::sequence, "AC\tT");
             }},
            {"qstring",
             [](ReadHolder& r) {
                 r.datasets.erase(dataset::qstring);
                 add_text(r, dataset::qstring, "II\nI");
             }},
            {"time_stamp", [](ReadHolder& r) { r.metadata.insert("time_stamp", "2024-01-01\tzz:Z:forged"); }},
            {"filename", [](ReadHolder& r) { r.metadata.insert("filename", "/data/reads\n0.dat"); }},
            {"scaling_version",
             [](ReadHolder& r) {
                 r.metadata.insert("scaling_median", 1.0f);
                 r.metadata.insert("scaling_med_abs_dev", 2.0f);
                 // Median and MAD are both set because sv is written only with them, so only then
                 // is the version checked.
                 r.metadata.insert("scaling_version", "v1\r\nforged");
             }},
            {"read_id", [](ReadHolder& r) { r.metadata.insert("read_id", "parent\tzz:Z:x"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.field);
        ReadHolder read = unmapped_read();
        c.change(read);
        // The message names the field, including read_id, which is written only as the pi tag.
        EXPECT_THAT([&] { first_line(read); },
                    ThrowsMessage<std::runtime_error>(StrEq(std::string("Cannot write ") + c.field +
                                                            " into a SAM line: it holds a tab or line break.")));
    }
}

// Stored records and BED lines are split at LF, so a CR is the remaining way to break a line. The
// error names the metadata key.
TEST(SamTextInjection, StoredLinesWithACarriageReturnAreRefused) {
    const struct {
        const char* name;
        std::string sam_text;
        std::string bed_text;
    } cases[] = {
            {"alignment_sam_record", MAPPED_LINE + "\rforged\t0\tchr1", "b1"},
            {"alignment_bed_lines", MAPPED_LINE, "chr1\t1\t5\r\nforged"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ReadHolder read = unmapped_read();
        add_table(read, table_with_bed_hits({1}));
        read.metadata.insert("alignment_sam_record", c.sam_text);
        read.metadata.insert("alignment_bed_lines", c.bed_text);
        EXPECT_THAT([&] { first_line(read); },
                    ThrowsMessage<std::runtime_error>(
                            StrEq(std::string("Cannot write ") + c.name + ": a line holds a carriage return.")));
    }
}

// Only text that is written counts: a strand id the duplex names replace, and
// the folders of "filename", which only its last element leaves.
TEST(SamTextInjection, TextThatIsNotWrittenIsNotRefused) {
    ReadHolder duplex = unmapped_read();
    duplex.metadata.insert("strand_id", "r1\tforged");
    duplex.metadata.insert("read_id", "r1\tforged");
    duplex.metadata.insert("duplex_strand_1", "a");
    duplex.metadata.insert("duplex_strand_2", "b");
    // strand_id and read_id hold TABs but are never written: the duplex names replace strand_id,
    // and no pi tag appears.
    EXPECT_EQ(first_line(duplex), "a;b\t4\t*\t0\t0\t*\t*\t0\t0\tACGT\tIIII\tdx:i:1");

    ReadHolder file = unmapped_read();
    file.metadata.insert("filename", "/da\tta/reads_0.dat");
    // Only "reads_0.dat" is written, so the TAB in the folder part is ignored.
    EXPECT_EQ(first_line(file), "r1\t4\t*\t0\t0\t*\t*\t0\t0\tACGT\tIIII\tf5:Z:reads_0.dat\tdx:i:0");
}

}  // namespace
