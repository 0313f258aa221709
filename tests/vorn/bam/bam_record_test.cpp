/*
 * Tests BamRecord's conversion to and from the binary BAM record layout, and its two orderings.
 * Serialisation is checked byte for byte, by the size each optional field adds, and against the
 * limits a block's length fields impose. Deserialisation is checked by round trips, by reading two
 * concatenated blocks in turn, and by spoiling single bytes of a known block. Records come either
 * from parsing SAM lines against REFS or from setting members by hand, and each failure must leave
 * the record untouched and give a specific error text.
 */
#include "vorn/bam/bam_record.h"

#include <any>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "byte_helpers.h"
#include "vorn/bam/bam_utils.h"

namespace {

using bam_test::set_value_at;
using bam_test::value_at;
using vorn::bam::AuxData;
using vorn::bam::AuxNumericalArray;
using vorn::bam::BamRecord;
using vorn::bam::BamRecordIndexFileInfo;
using vorn::bam::RefSeq;
using vorn::bam::io::IOBuffer;

const std::vector<RefSeq> REFS{{"chr1", 1000}, {"chr2", 500}};
const std::string FIRST_LINE = "r1\t0\tchr1\t100\t60\t10M\t*\t0\t0\tACGTACGTAC\tIIIIIIIIII";

// Reports a parse failure as a test failure but still returns whatever record resulted.
BamRecord parsed(const std::string& line) {
    BamRecord record;
    std::string error;
    EXPECT_TRUE(vorn::bam::util::parse_sam_line_to_bam_record(line, record, REFS, error)) << error;
    return record;
}

// A fresh vector means the result holds exactly one record block starting at offset 0.
std::vector<char> serialised(const BamRecord& record) {
    std::vector<char> block;
    std::string error;
    EXPECT_TRUE(record.serialise(block, error)) << error;
    return block;
}

TEST(BamRecordSerialise, FixedFieldsNameAndNothingElse) {
    BamRecord record;
    record.read_name = "r1";
    record.ref_id = 1;
    record.pos = 2;
    record.mapq = 9;
    record.bin = 4;
    record.flag = 5;
    record.l_seq = 0;
    record.next_ref_id = 6;
    record.next_pos = 7;
    record.tlen = -8;
    // All integers are little-endian; block_size 35 counts the 32 fixed bytes after itself plus
    // the three name bytes, l_read_name 3 includes the terminating NUL, and tlen -8 appears in
    // two's complement.
    const std::vector<uint8_t> expected{35,   0,    0,    0,     // block_size
                                        1,    0,    0,    0,     // refID
                                        2,    0,    0,    0,     // pos
                                        3,                       // l_read_name
                                        9,                       // mapq
                                        4,    0,                 // bin
                                        0,    0,                 // n_cigar_op
                                        5,    0,                 // flag
                                        0,    0,    0,    0,     // l_seq
                                        6,    0,    0,    0,     // next_refID
                                        7,    0,    0,    0,     // next_pos
                                        0xF8, 0xFF, 0xFF, 0xFF,  // tlen
                                        'r',  '1',  0};
    const std::vector<char> block = serialised(record);
    EXPECT_EQ(std::vector<uint8_t>(block.begin(), block.end()), expected);
}

TEST(BamRecordSerialise, EachOptionalFieldAddsItsBytes) {
    // 58 bytes = 4 block_size + 32 fixed + 3 name ("r1" and NUL) + 4 for one CIGAR word + 5 packed
    // bases + 10 qualities; block_size leaves out its own 4 bytes.
    const std::vector<char> plain = serialised(parsed(FIRST_LINE));
    EXPECT_EQ(plain.size(), 58u);
    EXPECT_EQ(value_at<int32_t>(plain, 0), 54);

    struct Case {
        AuxData field;
        size_t size;
    };
    const Case cases[] = {
            {{"XX", 'A', 'a'}, 62},
            {{"XX", 'c', int8_t{-1}}, 62},
            {{"XX", 'C', uint8_t{1}}, 62},
            {{"XX", 's', int16_t{-1}}, 63},
            {{"XX", 'S', uint16_t{1}}, 63},
            {{"XX", 'i', int32_t{-1}}, 65},
            {{"XX", 'I', uint32_t{1}}, 65},
            {{"XX", 'f', 1.0f}, 65},
            {{"XX", 'Z', std::string("ab")}, 64},
            {{"XX", 'H', std::string("1A")}, 64},
            {{"XX", 'B', AuxNumericalArray{'c', 2, {1, 2}}}, 68},
    };
    for (const Case& c : cases) {
        BamRecord record = parsed(FIRST_LINE);
        record.aux.push_back(c.field);
        const std::vector<char> block = serialised(record);
        EXPECT_EQ(block.size(), c.size) << c.field.type;
        EXPECT_EQ(value_at<int32_t>(block, 0), static_cast<int32_t>(c.size - 4)) << c.field.type;
        // The new field begins where the plain record ended, so its tag and type sit at offsets 58
        // to 60.
        EXPECT_EQ(std::string(block.begin() + 58, block.begin() + 61), std::string("XX") + c.field.type);
    }
}

TEST(BamRecordSerialise, RecordsABlockCannotDescribeAreRefused) {
    struct Case {
        const char* what;
        std::function<void(BamRecord&)> spoil;
        std::string error;
    };
    // Each case passes the parser but breaks a BAM length field or aux rule, so only serialise can
    // reject it, and it does so by returning false with a message.
    const Case cases[] = {
            {"255-character name", [](BamRecord& r) { r.read_name = std::string(255, 'n'); },
             "Read name longer than 254 characters cannot be written to a BAM record"},
            {"65536 CIGAR words", [](BamRecord& r) { r.cigar.assign(65536, 1 << 4); },
             "More than 65535 CIGAR operations cannot be written to a BAM record"},
            {"unknown field type",
             [](BamRecord& r) {
                 r.aux.push_back({"XX", 'Q', 1});
             },
             "Invalid auxiliary data type encountered: Q"},
            {"one-letter tag",
             [](BamRecord& r) {
                 r.aux.push_back({"X", 'i', int32_t{1}});
             },
             "Invalid auxiliary tag encountered: 'X'"},
    };
    for (const Case& c : cases) {
        BamRecord record = parsed(FIRST_LINE);
        c.spoil(record);
        std::vector<char> block;
        std::string error;
        EXPECT_FALSE(record.serialise(block, error)) << c.what;
        EXPECT_EQ(error, c.error) << c.what;
    }

    BamRecord longest_name = parsed(FIRST_LINE);
    longest_name.read_name = std::string(254, 'n');
    // Offset 12 is l_read_name; 254 characters plus the NUL give 255, the largest value one byte
    // holds.
    EXPECT_EQ(static_cast<uint8_t>(serialised(longest_name)[12]), 255);

    BamRecord wrong_type = parsed(FIRST_LINE);
    // The declared type 's' does not match the int32_t held in the value, and this mismatch
    // surfaces as std::bad_any_cast instead of a false return.
    wrong_type.aux.push_back({"XX", 's', int32_t{1}});
    std::vector<char> block;
    std::string error;
    EXPECT_THROW(wrong_type.serialise(block, error), std::bad_any_cast);
}

TEST(BamRecordRoundTrip, BlockRebuildsTheRecordAndItsSamLine) {
    const std::string line =
            "r1\t16\tchr1\t100\t60\t5S10M2D3M\tchr2\t500\t-150\tACGTACGTACGTACGTAC\tABCDEFGHIJKLMNOPQR"
            "\tNM:i:3\tXA:A:q\tXZ:Z:two words\tXH:H:1AE3\tXB:B:s,-2,3\tXF:f:1.5";
    const BamRecord original = parsed(line);
    const std::vector<char> block = serialised(original);

    IOBuffer buffer{block.data(), block.size(), 0};
    BamRecord back;
    std::string error;
    // Deserialising rebuilds sam_line from the block, so comparing it with the input covers name,
    // flag, CIGAR, mate fields, sequence, qualities and every optional field at once.
    ASSERT_TRUE(back.deserialise(buffer, REFS, error)) << error;
    // The position lands exactly at the block's end, which lets a caller read the next record
    // straight after.
    EXPECT_EQ(buffer.position, block.size());
    EXPECT_EQ(back.sam_line, line);
    EXPECT_EQ(back.ref_id, original.ref_id);
    EXPECT_EQ(back.pos, original.pos);
    EXPECT_EQ(back.read_name, original.read_name);
    EXPECT_EQ(back.mapq, original.mapq);
    EXPECT_EQ(back.bin, original.bin);
    EXPECT_EQ(back.flag, original.flag);
    EXPECT_EQ(back.l_seq, original.l_seq);
    EXPECT_EQ(back.next_ref_id, original.next_ref_id);
    EXPECT_EQ(back.next_pos, original.next_pos);
    EXPECT_EQ(back.tlen, -150);
    EXPECT_EQ(back.cigar, original.cigar);
    // 10M + 2D + 3M span 15 reference bases; the 5S soft clip consumes none.
    EXPECT_EQ(back.ref_length, 15u);
    EXPECT_EQ(back.seq, original.seq);
    EXPECT_EQ(back.qual, original.qual);
    ASSERT_EQ(back.aux.size(), original.aux.size());
    for (size_t i = 0; i < back.aux.size(); ++i) {
        // Only tags and types are compared because std::any has no equality; the values are
        // covered by the sam_line check.
        EXPECT_EQ(back.aux[i].tag, original.aux[i].tag);
        EXPECT_EQ(back.aux[i].type, original.aux[i].type);
    }
}

TEST(BamRecordRoundTrip, BamOnlyNumberTypesKeepTheirTypes) {
    BamRecord record = parsed(FIRST_LINE);
    record.aux = {{"Xc", 'c', int8_t{-5}},
                  {"XC", 'C', uint8_t{200}},
                  {"Xs", 's', int16_t{-300}},
                  {"XS", 'S', uint16_t{65535}},
                  {"XI", 'I', uint32_t{4294967295u}}};
    const std::vector<char> block = serialised(record);
    IOBuffer buffer{block.data(), block.size(), 0};
    BamRecord back;
    std::string error;
    ASSERT_TRUE(back.deserialise(buffer, REFS, error)) << error;
    // Deserialising keeps each BAM-only integer type in the std::any, so any_cast must name the
    // exact type.
    EXPECT_EQ(std::any_cast<int8_t>(back.aux[0].value), -5);
    EXPECT_EQ(std::any_cast<uint8_t>(back.aux[1].value), 200);
    EXPECT_EQ(std::any_cast<int16_t>(back.aux[2].value), -300);
    EXPECT_EQ(std::any_cast<uint16_t>(back.aux[3].value), 65535);
    EXPECT_EQ(std::any_cast<uint32_t>(back.aux[4].value), 4294967295u);
    // In SAM text all five types are written as plain 'i' fields.
    EXPECT_EQ(back.sam_line, FIRST_LINE + "\tXc:i:-5\tXC:i:200\tXs:i:-300\tXS:i:65535\tXI:i:4294967295");
}

TEST(BamRecordRoundTrip, ConsecutiveBlocksAndALongCigar) {
    std::string cigar;
    // 35000 repetitions of 1M1I give 70000 operations, more than n_cigar_op can hold, so the block
    // carries a two-operation placeholder and the real CIGAR in a CG field.
    for (int i = 0; i < 35000; ++i) {
        cigar += "1M1I";
    }
    const std::string long_line =
            "long\t0\tchr2\t1\t60\t" + cigar + "\t*\t0\t0\t" + std::string(70000, 'A') + "\t*\tNM:i:0";
    const std::string unmapped_line = "u\t4\t*\t0\t0\t*\t*\t0\t0\t*\t*";

    std::vector<char> buffer_bytes = serialised(parsed(long_line));
    const std::vector<char> second = serialised(parsed(unmapped_line));
    buffer_bytes.insert(buffer_bytes.end(), second.begin(), second.end());

    IOBuffer buffer{buffer_bytes.data(), buffer_bytes.size(), 0};
    BamRecord record;
    std::string error;
    // The first call reads only the first record, leaving the position at the start of the second
    // block.
    ASSERT_TRUE(record.deserialise(buffer, REFS, error)) << error;
    // The regenerated line shows the full CIGAR and no CG field, although record.cigar keeps the
    // placeholder.
    EXPECT_EQ(record.sam_line, long_line);
    EXPECT_EQ(record.cigar.size(), 2u);
    EXPECT_EQ(record.ref_length, 35000u);  // the placeholder's span: 70000S35000N
    ASSERT_TRUE(record.deserialise(buffer, REFS, error)) << error;
    EXPECT_EQ(record.sam_line, unmapped_line);
    EXPECT_EQ(buffer.position, buffer_bytes.size());
}

TEST(BamRecordDeserialise, BrokenBlocksAreRefusedAndLeaveTheRecordAlone) {
    // Offsets in the block of FIRST_LINE plus its two fields: fixed fields 0-35, name 36-38,
    // CIGAR 39-42, sequence 43-47, qualities 48-57, XZ field 58-63, XB field 64-73.
    const std::vector<char> good = serialised(parsed(FIRST_LINE + "\tXZ:Z:ab\tXB:B:c,1,2"));
    // 74 bytes: the 58 of the plain record, 6 for XZ:Z:ab and 10 for XB:B:c,1,2.
    ASSERT_EQ(good.size(), 74u);
    const std::string end_of_buffer =
            "Reached end of uncompressed BAM buffer unexpectedly while extracting data: "
            "Hit end of buffer while extracting data";

    struct Case {
        const char* what;
        std::function<void(std::vector<char>&)> spoil;
        std::string error;
    };
    // Block sizes 30 and 66 stop inside the 32 fixed bytes and inside the XB field, so they count
    // as a length mismatch, while 80 claims more than the 70 bytes after block_size and runs off
    // the buffer. Offset 20 is l_seq, 60 the XZ type byte, 67 the XB subtype and 68 its element
    // count.
    const Case cases[] = {
            {"buffer ends inside the block", [](std::vector<char>& b) { b.pop_back(); }, end_of_buffer},
            {"block_size past the buffer", [](std::vector<char>& b) { set_value_at<int32_t>(b, 0, 80); },
             end_of_buffer},
            {"block_size inside the fixed part", [](std::vector<char>& b) { set_value_at<int32_t>(b, 0, 30); },
             "BAM file block length mismatch in file"},
            {"block_size inside a field", [](std::vector<char>& b) { set_value_at<int32_t>(b, 0, 66); },
             "BAM file block length mismatch in file"},
            {"negative l_seq", [](std::vector<char>& b) { set_value_at<int32_t>(b, 20, -1); }, end_of_buffer},
            {"huge l_seq", [](std::vector<char>& b) { set_value_at<int32_t>(b, 20, INT32_MAX); }, end_of_buffer},
            {"field type X", [](std::vector<char>& b) { b[60] = 'X'; },
             "Invalid auxiliary data type found in alignment record"},
            {"array subtype q", [](std::vector<char>& b) { b[67] = 'q'; },
             "Invalid auxiliary data type found in alignment record"},
            {"array count past the buffer", [](std::vector<char>& b) { set_value_at<uint32_t>(b, 68, 0xFFFFFFFFu); },
             end_of_buffer},
            {"text without terminator",
             [](std::vector<char>& b) {
                 b.resize(63);  // drop the NUL of "ab" and the XB field
                 // 59 is the 63 remaining bytes minus the 4 of block_size, so the length is
                 // consistent and only the missing NUL is wrong.
                 set_value_at<int32_t>(b, 0, 59);
             },
             end_of_buffer},
            {"reference index past the list", [](std::vector<char>& b) { set_value_at<int32_t>(b, 4, 5); },
             "SAM line generation failed: earlier"},
            {"CIGAR op code 9", [](std::vector<char>& b) { set_value_at<uint32_t>(b, 39, 10 << 4 | 9); },
             "SAM line generation failed: Invalid cigar op code detected: 9"},
    };
    // The preset read name and error text let each case check that the record is unchanged on
    // failure and what becomes of the caller's text.
    for (const Case& c : cases) {
        std::vector<char> block = good;
        c.spoil(block);
        IOBuffer buffer{block.data(), block.size(), 0};
        BamRecord record;
        record.read_name = "keep";
        std::string error = "earlier";
        EXPECT_FALSE(record.deserialise(buffer, REFS, error)) << c.what;
        EXPECT_EQ(error, c.error) << c.what;
        EXPECT_EQ(record.read_name, "keep") << c.what;
    }

    // The generation failure quotes whatever the caller's text held, here nothing.
    std::vector<char> block = good;
    set_value_at<int32_t>(block, 4, 5);
    IOBuffer buffer{block.data(), block.size(), 0};
    BamRecord record;
    std::string error;
    EXPECT_FALSE(record.deserialise(buffer, REFS, error));
    EXPECT_EQ(error, "SAM line generation failed: ");
}

// Sets only the members the orderings compare; everything else keeps its default.
BamRecord at(int32_t ref_id, int32_t pos, uint16_t flag = 0) {
    BamRecord record;
    record.ref_id = ref_id;
    record.pos = pos;
    record.flag = flag;
    return record;
}

TEST(BamRecordOrder, CoordinateOrderWithUnplacedLast) {
    struct Case {
        BamRecord first, second;
    };
    // In order: lower reference first; any reference before the unplaced -1; at equal position
    // flag 0 before the reverse-strand 0x10; pos -1 before 5 on one reference; and position
    // outranking flag.
    const Case cases[] = {
            {at(0, 5), at(1, 0)},  {at(7, 1000), at(-1, 0)},        {at(0, 5, 0x0), at(0, 5, 0x10)},
            {at(0, -1), at(0, 5)}, {at(0, 4, 0x10), at(0, 5, 0x0)},
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(c.first < c.second) << c.first.ref_id << ":" << c.first.pos;
        EXPECT_FALSE(c.second < c.first) << c.first.ref_id << ":" << c.first.pos;
    }
    // A record is not less than an equal one, as a strict weak ordering requires.
    EXPECT_FALSE(at(0, 5, 0x10) < at(0, 5, 0x10));
}

TEST(BamRecordOrder, IndexOrderPutsUnknownPositionsLast) {
    const auto info = [](int32_t ref_id, int32_t pos) { return vorn::bam::extract_index_file_info(at(ref_id, pos)); };
    // Unlike the BamRecord ordering, where pos -1 comes first, the index information puts an
    // unknown position after every known one on the same reference.
    EXPECT_TRUE(info(0, 5) < info(0, -1));
    EXPECT_FALSE(info(0, -1) < info(0, 5));
    EXPECT_TRUE(info(0, 5) < info(1, 0));
    EXPECT_EQ(at(2, 7).sorting_key(), vorn::bam::util::calculate_sorting_key(2, 7));

    // SEQ is "*", yet ref_length still comes from the 10M CIGAR and the bin from that span.
    const BamRecord record = parsed("r\t16\tchr2\t100\t60\t10M\t*\t0\t0\t*\t*");
    const BamRecordIndexFileInfo copied = vorn::bam::extract_index_file_info(record);
    EXPECT_EQ(copied.ref_length, 10u);
    EXPECT_EQ(copied.ref_id, 1);
    EXPECT_EQ(copied.pos, 99);
    EXPECT_EQ(copied.bin, 4681);
    EXPECT_EQ(copied.flag, 16);
}

}  // namespace
