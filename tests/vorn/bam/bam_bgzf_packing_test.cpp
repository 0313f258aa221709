/*
 * Checks that packing a SAM line or a parsed record appends exactly one BGZF block to the caller's
 * buffer and fills the index information and sorting key on the way. Results are read back with
 * read_BGZF_block and deserialised against the same header, and failures must leave the buffer
 * exactly as it was.
 */
#include "vorn/bam/bam_bgzf_packing.h"

#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "vorn/bam/bam_utils.h"
#include "vorn/bam/bgzf_utils.h"

namespace {

using vorn::bam::AlignmentFileHeader;
using vorn::bam::BamRecord;
using vorn::bam::BamRecordIndexFileInfo;
using namespace vorn::bam::util;

const AlignmentFileHeader HEADER{{{"chr1", 1000}, {"chr2", 500}}};
const std::string LINE = "r1\t16\tchr2\t100\t60\t10M\t*\t0\t0\tACGTACGTAC\tIIIIIIIIII\tNM:i:1";

TEST(BamBgzfPacking, SamLineBecomesOneBlockWithItsIndexInfoAndKey) {
    // The leading 'x' shows that packing appends to the buffer instead of replacing it.
    std::vector<char> out{'x'};
    BamRecordIndexFileInfo info;
    uint64_t key = 0;
    std::string error;
    ASSERT_TRUE(pack_sam_line_to_BGZF_blocks(out, info, key, LINE, HEADER, error)) << error;
    EXPECT_EQ(info.ref_length, 10u);
    EXPECT_EQ(info.ref_id, 1);
    EXPECT_EQ(info.pos, 99);
    // chr2 is reference index 1, SAM POS 100 becomes zero-based 99, and the 10M span stays in the
    // first 16 KiB window, whose bin is 4681.
    EXPECT_EQ(info.bin, 4681);
    EXPECT_EQ(info.flag, 16);
    // ref_id 1 sits in the upper 32 bits and pos 99 in the lower: 1 * 4294967296 + 99.
    EXPECT_EQ(key, 4294967296u + 99);

    ASSERT_EQ(out.front(), 'x');
    std::istringstream stream(std::string(out.begin() + 1, out.end()));
    std::vector<char> block;
    ASSERT_TRUE(vorn::bgzf::read_BGZF_block(stream, block, error)) << error;
    EXPECT_EQ(stream.peek(), std::char_traits<char>::eof());  // one block only

    vorn::bam::io::IOBuffer buffer{block.data(), block.size(), 0};
    BamRecord record;
    ASSERT_TRUE(record.deserialise(buffer, HEADER.refs, error)) << error;
    EXPECT_EQ(record.sam_line, LINE);
}

TEST(BamBgzfPacking, SuccessFollowsTheParseNotTheCallersErrorText) {
    std::vector<char> out;
    BamRecordIndexFileInfo info;
    uint64_t key = 0;
    // Pre-filled text shows that success comes from the parse, not from whether error is empty.
    std::string error = "left over from an earlier call";
    EXPECT_TRUE(pack_sam_line_to_BGZF_blocks(out, info, key, LINE, HEADER, error));
    EXPECT_FALSE(out.empty());

    out = {'x'};
    error.clear();
    // Three columns fall far short of the eleven mandatory ones, so parsing fails before anything
    // is appended.
    EXPECT_FALSE(pack_sam_line_to_BGZF_blocks(out, info, key, "r1\t0\tchr1", HEADER, error));
    EXPECT_EQ(error, "Malformed SAM line detected");
    EXPECT_EQ(out, std::vector<char>{'x'});
}

TEST(BamBgzfPacking, RecordThatCannotBeSerialisedAppendsNothing) {
    BamRecord record;
    std::string error;
    ASSERT_TRUE(parse_sam_line_to_bam_record(LINE, record, HEADER.refs, error));
    // A 300-character name passes parsing but cannot fit the one-byte name length of a BAM record.
    record.read_name = std::string(300, 'n');

    std::vector<char> out{'x'};
    BamRecordIndexFileInfo info;
    uint64_t key = 0;
    EXPECT_FALSE(pack_bam_record_to_BGZF_blocks(out, info, key, record, error));
    EXPECT_EQ(error, "Read name longer than 254 characters cannot be written to a BAM record");
    EXPECT_EQ(out, std::vector<char>{'x'});
    EXPECT_EQ(info.pos, 99);  // the index information is taken before serialising
}

}  // namespace
