/*
 * Tests apps::Read, which wraps an interfaces::ReadHolder record holding a read tag, sub tag,
 * priority, metadata and data sets. They cover how priorities are stored and reported, that moves
 * hand over the same record, that set_readholder() takes a record's content and empties the
 * source, that clear() resets the record in place, and how metadata values are read by name. They
 * also cover how extract_sam_and_bed_lines() builds SAM lines. The percentage becomes the
 * base-modification probability threshold, the move table is written only when movement data
 * exists, and BED lines are shared out per alignment. The helpers build called reads from text and
 * byte data sets.
 */
#include "apps/read.h"

#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "testing/data_sets.h"

using apps::Read;
using Priority = apps::Read::Priority;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::Not;
using testing::StrEq;
using testing::ThrowsMessage;
namespace v2 = vorn::data_wrappers::v2;

namespace {

void add_text(Read& read, dataset id, std::string text) {
    read.get_datasets().emplace(id, testkit::owned_data_set(std::move(text)));
}

void add_bytes(Read& read, dataset id, std::vector<uint8_t> bytes) {
    read.get_datasets().emplace(id, testkit::owned_data_set(std::move(bytes)));
}

// A called read "r1" without alignments, of the given sequence.
Read called_read(const std::string& sequence) {
    Read read;
    read.get_metadata().insert("strand_id", "r1");
    read.get_metadata().insert("read_id", "r1");
    add_text(read, dataset::sequence, sequence);
    // The quality string is given the same length as the sequence, one 'I' per base.
    add_text(read, dataset::qstring, std::string(sequence.size(), 'I'));
    return read;
}

// 256 Cs whose "m" probabilities are 0, 1, ..., 255: the lowest probability the
// base-modification tag lists is exactly the threshold byte in use.
Read read_with_every_probability() {
    Read read = called_read(std::string(256, 'C'));
    read.get_metadata().insert("base_mod_alphabet", "C m");
    // Two bytes per position for the "C m" alphabet. The odd byte holds the "m" probability, so
    // position 12 puts 12 in byte 25, and every even byte stays 0.
    std::vector<uint8_t> probabilities(512, 0);
    for (int position = 0; position < 256; ++position) {
        probabilities[position * 2 + 1] = static_cast<uint8_t>(position);
    }
    add_bytes(read, dataset::base_mod_probs, std::move(probabilities));
    return read;
}

// Returns the first value after "ML:B:C," in the first SAM line. Probabilities rise with position,
// so that first value is the lowest one listed. Returns -1, with a test failure, when the tag is
// absent.
int threshold_in_use(const Read& read, float percentage) {
    const std::string line = read.extract_sam_and_bed_lines(percentage).at(0).sam_line;
    const std::string marker = "\tML:B:C,";
    const auto start = line.find(marker);
    if (start == std::string::npos) {
        ADD_FAILURE() << "no probabilities in " << line;
        return -1;
    }
    // std::stoi stops at the first comma, so "12,13,..." gives 12.
    return std::stoi(line.substr(start + marker.size()));
}

TEST(Read, NewReadIsEmptyWithMediumPriority) {
    const Read read;
    EXPECT_EQ(read.get_read_tag(), 0u);
    EXPECT_EQ(read.get_sub_tag(), 0u);
    EXPECT_EQ(read.get_priority(), Priority::medium);
    EXPECT_EQ(apps::to_string(read.get_priority()), "MEDIUM_PRIORITY");
    EXPECT_TRUE(read.get_metadata().empty());
    EXPECT_TRUE(read.get_datasets().empty());
    EXPECT_FALSE(read.has_alignment_data());
}

TEST(Read, SetPriorityStoresKnownValuesAndIgnoresOthers) {
    Read read;
    read.set_priority(Priority::high);
    EXPECT_EQ(read.get_priority(), Priority::high);
    read.set_priority(Priority::low);
    EXPECT_EQ(read.get_priority(), Priority::low);
    // Priority 7 is not stored: the priority stays low.
    read.set_priority(Priority(7));
    EXPECT_EQ(read.get_priority(), Priority::low);
    // After -1, both the getter and the underlying record read medium.
    read.set_priority(Priority(-1));
    EXPECT_EQ(read.get_priority(), Priority::medium);
    EXPECT_EQ(read.get_readholder().priority, interfaces::ReadPriority::medium);
}

TEST(Read, StoredPriorityOutsideTheRangeIsReportedAsMinusOne) {
    Read read;
    for (const int stored : {5, 3, -3}) {
        // The record is written directly, bypassing set_priority(). Stored values 5, 3 and -3 are
        // each reported as Priority(-1).
        read.get_readholder().priority = static_cast<interfaces::ReadPriority>(stored);
        EXPECT_EQ(read.get_priority(), Priority(-1)) << stored;
    }
    EXPECT_EQ(apps::to_string(read.get_priority()), "invalid_priority_value");
}

TEST(Read, PriorityTexts) {
    EXPECT_EQ(apps::to_string(Priority::high), "HIGH_PRIORITY");
    EXPECT_EQ(apps::to_string(Priority::medium), "MEDIUM_PRIORITY");
    EXPECT_EQ(apps::to_string(Priority::low), "LOW_PRIORITY");
    EXPECT_EQ(apps::to_string(Priority(-1)), "invalid_priority_value");
    EXPECT_EQ(apps::to_string(Priority(3)), "invalid_priority_value");
}

TEST(Read, MovesTransferTheRecord) {
    Read original = called_read("ACGT");
    original.set_read_tag(42);
    const interfaces::ReadHolder* record = &original.get_readholder();

    Read moved(std::move(original));
    // The moved-to read holds the very same record object, at the same address, not a copy of it.
    EXPECT_EQ(&moved.get_readholder(), record);
    EXPECT_EQ(moved.get_read_tag(), 42u);
    EXPECT_EQ(moved.get_by_name("read_id"), "r1");

    // The moved-from read can be given a new record and used again.
    original = Read();
    original.set_read_tag(7);
    EXPECT_EQ(original.get_read_tag(), 7u);
    EXPECT_TRUE(original.get_datasets().empty());

    original = std::move(moved);
    EXPECT_EQ(&original.get_readholder(), record);
    EXPECT_EQ(original.get_read_tag(), 42u);

    Read& alias = original;
    // Moving a read into itself keeps the record and both of its data sets.
    original = std::move(alias);
    EXPECT_EQ(&original.get_readholder(), record);
    EXPECT_EQ(original.get_datasets().size(), 2u);
}

TEST(Read, SetReadholderTakesTheContentAndClearsTheSource) {
    Read source = called_read("ACGT");
    source.set_read_tag(9);
    source.set_priority(Priority::high);

    Read target;
    target.set_read_tag(1);
    // The target's tag 1 is overwritten by the source's content, and the source is left at the
    // defaults of a new read.
    target.set_readholder(source.get_readholder());

    EXPECT_EQ(target.get_read_tag(), 9u);
    EXPECT_EQ(target.get_priority(), Priority::high);
    EXPECT_EQ(target.get_by_name("strand_id"), "r1");
    EXPECT_EQ(target.get_datasets().size(), 2u);

    EXPECT_EQ(source.get_read_tag(), 0u);
    EXPECT_EQ(source.get_priority(), Priority::medium);
    EXPECT_TRUE(source.get_metadata().empty());
    EXPECT_TRUE(source.get_datasets().empty());
}

TEST(Read, ClearEmptiesTheRecordInPlace) {
    Read read = called_read("ACGT");
    read.set_read_tag(3);
    read.set_priority(Priority::low);
    read.clear();
    EXPECT_EQ(read.get_read_tag(), 0u);
    EXPECT_EQ(read.get_priority(), Priority::medium);
    EXPECT_TRUE(read.get_metadata().empty());
    EXPECT_TRUE(read.get_datasets().empty());
}

TEST(Read, GetByNameReadsTheRecordsMetadata) {
    Read read;
    read.get_metadata().insert("scaling_override", true);
    read.get_metadata().insert("channel", int32_t{112});
    // A bool reads as "TRUE", an integer in decimal, and an absent key as an empty string.
    EXPECT_EQ(read.get_by_name("scaling_override"), "TRUE");
    EXPECT_EQ(read.get_by_name("channel"), "112");
    EXPECT_EQ(read.get_by_name("absent"), "");
}

TEST(Read, HasAlignmentDataOnceAlignResultsArePresent) {
    Read read;
    add_bytes(read, dataset::sequence, {});
    EXPECT_FALSE(read.has_alignment_data());
    // Only the align_results data set counts, and even an empty one does. The sequence alone gave
    // false.
    add_bytes(read, dataset::align_results, {});
    EXPECT_TRUE(read.has_alignment_data());
}

// 5 % is the only percentage the system passes; the others show the
// arithmetic (percentage / 100 * 256, truncated) and its clamping.
TEST(ReadSamLines, PercentageBecomesTheProbabilityThreshold) {
    const Read read = read_with_every_probability();
    // Traced cases: 5 × 256 / 100 = 12.8 gives 12, 99.9 gives 255.744 and so 255, and 0.3 gives
    // 0.768 and so 0.
    const struct {
        float percentage;
        int threshold;
    } cases[] = {
            {5.0f, 12},
            {50.0f, 128},
            {99.9f, 255},
            {0.0f, 0},
            {0.3f, 0},
            {100.0f, 255},  // not 256 wrapped round to 0, which would mark every position
            {150.0f, 255},
            {1e30f, 255},
            {std::numeric_limits<float>::infinity(), 255},
            {-5.0f, 0},
            {-std::numeric_limits<float>::infinity(), 0},
            {std::numeric_limits<float>::quiet_NaN(), 255},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(threshold_in_use(read, c.percentage), c.threshold) << c.percentage;
    }
}

TEST(ReadSamLines, MoveTableTagExactlyWhenTheReadHasMoves) {
    Read read = called_read("ACGT");
    // There is no movement data set, so the line has no move-table tag.
    EXPECT_THAT(read.extract_sam_and_bed_lines(5.0f).at(0).sam_line, Not(HasSubstr("mv:B:c")));

    add_bytes(read, dataset::movement, {1, 0});
    // The move-table tag needs the model stride: its absence shows the tag was asked for.
    EXPECT_THAT([&] { read.extract_sam_and_bed_lines(5.0f); },
                ThrowsMessage<std::out_of_range>(StrEq("Key 'model_stride' not found.")));

    read.get_metadata().insert("model_stride", uint64_t{5});
    // The tag lists the stride first, then each move: 5, then 1 and 0.
    EXPECT_THAT(read.extract_sam_and_bed_lines(5.0f).at(0).sam_line, HasSubstr("\tmv:B:c,5,1,0\t"));
}

TEST(ReadSamLines, EachAlignmentKeepsItsSamAndBedLines) {
    const std::string mapped = "r1\t0\tchr1\t100\t60\t4M\t*\t0\t0\tACGT\tIIII";
    Read read = called_read("ACGT");
    // Stored alignment rows: only "BedHits" is read here; rows are padded to 8 bytes.
    v2::DataTable table;
    // A 4-byte int32 field in an 8-byte row leaves 4 bytes of padding per row, so 2 rows take 16
    // bytes. Row 0 asks for 2 BED hits and row 1 for 0.
    table.add_field("BedHits", v2::DataSetType::int32, 4);
    table.row_size = 8;
    table.num_rows = 2;
    table.row_data.assign(16, 0);
    table.view_field<int32_t>("BedHits")[0] = 2;
    v2::DataSetData results;
    results.own(std::move(table));
    read.get_datasets().emplace(dataset::align_results, std::move(results));
    // Two SAM records separated by a newline, one for each row of the table.
    read.get_metadata().insert("alignment_sam_record", mapped + "\nsecond");
    read.get_metadata().insert("alignment_bed_lines", std::string("b1\nb2"));

    const auto lines = read.extract_sam_and_bed_lines(5.0f);
    ASSERT_EQ(lines.size(), 2u);
    // The first alignment gets both BED lines and "\tdx:i:0" appended. The second SAM line is
    // unchanged and gets no BED lines.
    EXPECT_EQ(lines[0].sam_line, mapped + "\tdx:i:0");
    EXPECT_THAT(lines[0].bed_lines, ElementsAre("b1", "b2"));
    EXPECT_EQ(lines[1].sam_line, "second");
    EXPECT_THAT(lines[1].bed_lines, IsEmpty());
    // Extraction leaves the stored BED metadata as it was.
    EXPECT_EQ(read.get_by_name("alignment_bed_lines"), "b1\nb2");
}

TEST(ReadDeathTest, UsingAMovedFromReadIsAContractViolation) {
    Read read;
    Read taker(std::move(read));
    // The violation's report goes to the log, whose sinks this process never set up.
    EXPECT_DEATH(read.get_read_tag(), "");
}

}  // namespace
