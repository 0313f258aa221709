/*
 * Tests the SAM text conversions: parse_sam_line_to_bam_record fills a BamRecord from one
 * tab-separated line against a reference list, update_sam_line writes the line back from the
 * record, and the sorting-key helpers reduce a record or line to one 64-bit number. Most tests
 * build lines with join, parse them, check the members, then clear sam_line and regenerate it to
 * see the text come back unchanged or in a fixed normal form. Refusals are checked by exact error
 * text, and some inputs are shown to throw rather than return false.
 */
#include "vorn/bam/bam_utils.h"

#include <any>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using vorn::bam::AuxData;
using vorn::bam::AuxNumericalArray;
using vorn::bam::BamRecord;
using vorn::bam::RefSeq;
using namespace vorn::bam::util;

const std::vector<RefSeq> ONE_REF{{"chr1", 1000}};
const std::vector<RefSeq> TWO_REFS{{"chr1", 1000}, {"chr2", 500}};

// Puts tabs between columns and none at either end.
std::string join(const std::vector<std::string>& columns) {
    std::string line;
    for (const auto& column : columns) {
        line += (line.empty() ? "" : "\t") + column;
    }
    return line;
}

// The eleven mandatory columns of a mapped read; callers append optional fields.
const std::string MAPPED_LINE =
        join({"r1", "0", "chr1", "100", "60", "10M", "*", "0", "0", "ACGTACGTAC", "IIIIIIIIII"});

BamRecord parse_ok(const std::string& line, const std::vector<RefSeq>& refs = ONE_REF) {
    BamRecord record;
    std::string error;
    EXPECT_TRUE(parse_sam_line_to_bam_record(line, record, refs, error)) << error;
    return record;
}

// Expects the parse to fail and returns the message it left, starting from an empty error.
std::string parse_error(const std::string& line) {
    BamRecord record;
    std::string error;
    EXPECT_FALSE(parse_sam_line_to_bam_record(line, record, ONE_REF, error)) << line;
    return error;
}

// Parses, regenerates the SAM line and returns it.
std::string round_trip(const std::string& line, const std::vector<RefSeq>& refs = ONE_REF) {
    // Clearing sam_line first ensures the returned text was written by update_sam_line and not
    // kept from parsing.
    BamRecord record = parse_ok(line, refs);
    record.sam_line.clear();
    std::string error;
    EXPECT_TRUE(update_sam_line(refs, record, error)) << error;
    return record.sam_line;
}

std::vector<uint8_t> bytes_of(const std::vector<char>& chars) {
    return {chars.begin(), chars.end()};
}

TEST(SamToBam, MappedReadFillsEveryMemberAndWritesTheSameLineBack) {
    const BamRecord record = parse_ok(MAPPED_LINE);
    EXPECT_EQ(record.read_name, "r1");
    EXPECT_EQ(record.flag, 0);
    EXPECT_EQ(record.ref_id, 0);
    EXPECT_EQ(record.pos, 99);
    EXPECT_EQ(record.mapq, 60);
    EXPECT_EQ(record.bin, 4681);
    // 160 is 10 << 4 | 0: the length in the upper 28 bits, op code 0 for M in the low four.
    EXPECT_EQ(record.cigar, std::vector<uint32_t>{160});
    EXPECT_EQ(record.ref_length, 10u);
    EXPECT_EQ(record.l_seq, 10);
    // Bases are packed two per byte, first in the high nibble, with A=1, C=2, G=4, T=8, so
    // ACGTACGTAC becomes 0x12 0x48 0x12 0x48 0x12.
    EXPECT_EQ(record.seq, (std::vector<uint8_t>{0x12, 0x48, 0x12, 0x48, 0x12}));
    // 'I' is ASCII 73, stored as 73 - 33 = 40.
    EXPECT_EQ(record.qual, std::vector<uint8_t>(10, 40));
    // RNEXT "*" gives mate index -1 and PNEXT 0 becomes zero-based -1.
    EXPECT_EQ(record.next_ref_id, -1);
    EXPECT_EQ(record.next_pos, -1);
    EXPECT_EQ(record.tlen, 0);
    EXPECT_TRUE(record.aux.empty());
    EXPECT_EQ(record.sam_line, MAPPED_LINE);

    EXPECT_EQ(round_trip(MAPPED_LINE), MAPPED_LINE);
}

TEST(SamToBam, UnmappedReadWithoutQualities) {
    const std::string line = join({"r2", "4", "*", "0", "0", "*", "*", "0", "0", "ACG", "*"});
    const BamRecord record = parse_ok(line);
    EXPECT_EQ(record.ref_id, -1);
    EXPECT_EQ(record.pos, -1);
    // An empty CIGAR still counts a span of 1, and with pos -1 the bin lands at 4680, one below
    // the first 16 KiB window's 4681.
    EXPECT_EQ(record.ref_length, 1u);
    EXPECT_EQ(record.bin, 4680);
    EXPECT_TRUE(record.cigar.empty());
    // An odd length leaves the last byte's low nibble 0; QUAL "*" gives each of the three bases
    // 0xFF.
    EXPECT_EQ(record.seq, (std::vector<uint8_t>{0x12, 0x40}));
    EXPECT_EQ(record.qual, std::vector<uint8_t>(3, 0xFF));
    EXPECT_EQ(round_trip(line), line);
}

TEST(SamToBam, SequenceStarLeavesSequenceAndQualitiesEmpty) {
    const std::string line = join({"r3", "4", "*", "0", "0", "*", "*", "0", "0", "*", "*"});
    const BamRecord record = parse_ok(line);
    // With SEQ "*", l_seq is 0, so there is nothing to pack and QUAL "*" adds no bytes.
    EXPECT_EQ(record.l_seq, 0);
    EXPECT_TRUE(record.seq.empty());
    EXPECT_TRUE(record.qual.empty());
    EXPECT_EQ(round_trip(line), line);
}

TEST(SamToBam, BinFollowsTheSmallestLevelHoldingTheWholeSpan) {
    struct Case {
        int32_t sam_pos;
        uint16_t bin;
    };
    // A 10-base match starting at sam_pos, placed to straddle each level's boundary.
    const Case cases[] = {
            {1, 4681},        // inside the first 16 KiB window
            {3145729, 4873},  // window 192 of the 16 KiB level
            {16381, 585},     // crosses 16 KiB
            {131068, 73},     // crosses 128 KiB
            {1048572, 9},     // crosses 1 MiB
            {8388604, 1},     // crosses 8 MiB
            {67108860, 0},    // crosses 64 MiB
    };
    // Bins of each level start at 4681 for 16 KiB windows, 585 for 128 KiB, 73 for 1 MiB, 9 for 8
    // MiB, 1 for 64 MiB and 0 for all. Zero-based 3145728 is 192 * 16384, giving 4681 + 192 =
    // 4873, while 16380 plus 10 bases passes 16384 and moves up to 585 + 0.
    for (const Case& c : cases) {
        const std::string line =
                join({"r", "0", "chr1", std::to_string(c.sam_pos), "60", "10M", "*", "0", "0", "ACGTACGTAC", "*"});
        EXPECT_EQ(parse_ok(line).bin, c.bin) << "POS " << c.sam_pos;
    }
}

TEST(SamToBam, MateReferenceIsLookedUpAndWrittenAsEqualsWhenSame) {
    struct Case {
        std::string rname, rnext;
        int32_t ref_id, next_ref_id;
        std::string written_rnext;
    };
    // "=" takes the read's own reference, a mate name equal to RNAME is written back as "=", and
    // names not in TWO_REFS get index -1 and are written as "*".
    const Case cases[] = {
            {"chr1", "=", 0, 0, "="},  {"chr2", "chr2", 1, 1, "="},   {"chr1", "chr2", 0, 1, "chr2"},
            {"chr1", "*", 0, -1, "*"}, {"chrX", "chrY", -1, -1, "*"},  // unknown names have no index
    };
    for (const Case& c : cases) {
        const std::string line = join({"r", "1", c.rname, "5", "1", "4M", c.rnext, "7", "0", "ACGT", "IIII"});
        const BamRecord record = parse_ok(line, TWO_REFS);
        EXPECT_EQ(record.ref_id, c.ref_id) << line;
        EXPECT_EQ(record.next_ref_id, c.next_ref_id) << line;
        // PNEXT 7 becomes zero-based 6 in every case.
        EXPECT_EQ(record.next_pos, 6) << line;
        const std::string written = round_trip(line, TWO_REFS);
        // RNEXT follows the CIGAR column, so the text after "4M\t" up to the next tab is what was
        // written for it.
        EXPECT_EQ(written.substr(written.find("4M\t") + 3, c.written_rnext.size() + 1), c.written_rnext + "\t")
                << written;
    }
}

TEST(SamToBam, TemplateLengthIsKeptAndWrittenBack) {
    for (const std::string tlen : {"150", "-150"}) {
        const std::string line = join({"r", "3", "chr1", "5", "1", "4M", "=", "200", tlen, "ACGT", "IIII"});
        EXPECT_EQ(parse_ok(line).tlen, std::stoi(tlen));
        EXPECT_EQ(round_trip(line), line);
    }
}

TEST(SamToBam, CigarPacksOperationsAndSumsTheReferenceSpan) {
    struct Case {
        std::string cigar;
        std::vector<uint32_t> ops;
        uint64_t ref_length;
    };
    // Op codes are M0 I1 D2 N3 S4 H5 P6 =7 X8, and only M, D, N, = and X add to ref_length, so
    // 2=3X4N1P spans 9; 268435455 is the largest length 28 bits hold, giving 0xFFFFFFF0.
    const Case cases[] = {
            {"5H10M", {5 << 4 | 5, 10 << 4 | 0}, 10},
            {"10M2D5M", {10 << 4 | 0, 2 << 4 | 2, 5 << 4 | 0}, 17},
            {"3S7M1I", {3 << 4 | 4, 7 << 4 | 0, 1 << 4 | 1}, 7},
            {"2=3X4N1P", {2 << 4 | 7, 3 << 4 | 8, 4 << 4 | 3, 1 << 4 | 6}, 9},
            {"0M", {0}, 0},
            {"268435455M", {0xFFFFFFF0u}, 268435455},
    };
    for (const Case& c : cases) {
        const std::string line = join({"r", "0", "chr1", "1", "1", c.cigar, "*", "0", "0", "*", "*"});
        const BamRecord record = parse_ok(line);
        EXPECT_EQ(record.cigar, c.ops) << c.cigar;
        EXPECT_EQ(record.ref_length, c.ref_length) << c.cigar;
        EXPECT_EQ(round_trip(line), line);
    }
}

TEST(SamToBam, BadCigarIsRefused) {
    struct Case {
        std::string cigar, error;
    };
    // Letters outside the nine ops are refused by name, a trailing length with no op reports a NUL
    // where the letter was expected, and lengths that are missing, negative, above 268435455 or
    // beyond any integer are refused, quoting the CIGAR from the bad length on, not thrown.
    const Case cases[] = {
            {"10Q", "Invalid cigar op detected: 'Q'"},
            {"10M5", std::string("Invalid cigar op detected: '") + '\0' + "'"},
            {"M", "Invalid cigar length detected: 'M'"},
            {"10M-5M", "Invalid cigar length detected: '-5M'"},
            {"268435456M", "Invalid cigar length detected: '268435456M'"},
            {"99999999999999999999M", "Invalid cigar length detected: '99999999999999999999M'"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(parse_error(join({"r", "0", "chr1", "1", "1", c.cigar, "*", "0", "0", "*", "*"})), c.error)
                << c.cigar;
    }
}

TEST(SamToBam, LongCigarTravelsInACgFieldBehindAPlaceholder) {
    std::string cigar;
    for (int i = 0; i < 35000; ++i) {
        cigar += "1M1I";
    }
    const std::string line =
            join({"long", "0", "chr1", "1", "60", cigar, "*", "0", "0", std::string(70000, 'A'), "*", "NM:i:0"});
    const BamRecord record = parse_ok(line);

    EXPECT_EQ(record.cigar, (std::vector<uint32_t>{70000u << 4 | 4, 35000u << 4 | 3}));
    EXPECT_EQ(record.ref_length, 35000u);
    EXPECT_EQ(record.bin, 585);  // [0, 35000) crosses the first 16 KiB window
    // The CG field is put ahead of the line's own NM field.
    ASSERT_EQ(record.aux.size(), 2u);
    EXPECT_EQ(record.aux[0].tag, "CG");
    EXPECT_EQ(record.aux[0].type, 'B');
    const auto& words = std::any_cast<const AuxNumericalArray&>(record.aux[0].value);
    EXPECT_EQ(words.subtype, 'I');
    EXPECT_EQ(words.count, 70000u);
    // 70000 words at 4 little-endian bytes each, so 0x10 is 1M and 0x11 is 1I.
    ASSERT_EQ(words.bytes.size(), 280000u);
    EXPECT_EQ(bytes_of({words.bytes.begin(), words.bytes.begin() + 8}),
              (std::vector<uint8_t>{0x10, 0, 0, 0, 0x11, 0, 0, 0}));  // 1M, 1I
    EXPECT_EQ(record.aux[1].tag, "NM");

    // Regenerating puts the full CIGAR back and drops the CG field.
    EXPECT_EQ(round_trip(line), line);
}

TEST(SamToBam, CigarOf65535OperationsStaysInline) {
    std::string cigar;
    for (int i = 0; i < 65535; ++i) {
        cigar += "1M";
    }
    const BamRecord record = parse_ok(join({"r", "0", "chr1", "1", "1", cigar, "*", "0", "0", "*", "*"}));
    // 65535 is the largest count n_cigar_op holds, so no placeholder or CG field is made.
    EXPECT_EQ(record.cigar.size(), 65535u);
    EXPECT_TRUE(record.aux.empty());
}

TEST(SamToBam, SequenceCodes) {
    const std::string rna = join({"r", "0", "chr1", "1", "1", "4M", "*", "0", "0", "ACGU", "IIII"});
    // U is packed with T's code 8 and written back as T.
    EXPECT_EQ(parse_ok(rna).seq, (std::vector<uint8_t>{0x12, 0x48}));
    EXPECT_EQ(round_trip(rna), join({"r", "0", "chr1", "1", "1", "4M", "*", "0", "0", "ACGT", "IIII"}));

    const std::string all_codes = join({"r", "0", "*", "0", "0", "*", "*", "0", "0", SEQ_CODES, "*"});
    EXPECT_EQ(round_trip(all_codes), all_codes);

    // Lower-case bases and characters outside the code list are refused.
    for (const std::string seq : {"acgt", "ACx", "AC.T"}) {
        EXPECT_EQ(parse_error(join({"r", "0", "*", "0", "0", "*", "*", "0", "0", seq, "*"})),
                  "Invalid sequence code detected")
                << seq;
    }
}

TEST(SamToBam, MalformedLinesAreRefused) {
    const std::string lines[] = {
            "",
            "r1",
            join({"r1", "0", "chr1", "100", "60", "10M", "*", "0", "0", "ACGTACGTAC"}),       // no QUAL
            join({"r1", "0", "chr1", "100", "60", "10M", "*", "0", "0", "ACGT", "III"}),      // lengths differ
            join({"r1", "x", "chr1", "100", "60", "10M", "*", "0", "0", "ACGT", "IIII"}),     // FLAG unreadable
            join({"r1", "0", "chr1", "100", "60", "10M", "*", "zero", "0", "ACGT", "IIII"}),  // PNEXT unreadable
            join({"r1", "0", "chr1", "100", "60", "10M", "*", "0", "0", "*", "IIII"}),        // QUAL without SEQ
            // A NUL would end the read name or text field early in the BAM block.
            std::string("r\0", 2) + MAPPED_LINE.substr(2),
            MAPPED_LINE + std::string("\tXZ:Z:a\0b", 9),
            MAPPED_LINE + std::string("\tXH:H:1A\0E3", 11),
    };
    // Each of these yields the one generic message rather than a reason.
    for (const std::string& line : lines) {
        EXPECT_EQ(parse_error(line), "Malformed SAM line detected") << line;
    }
}

TEST(SamToBam, OptionalFieldsAreStoredWithTheirTypesInLineOrder) {
    const BamRecord record =
            parse_ok(MAPPED_LINE + "\tXA:A:q\tNM:i:-3\tXF:f:1.5\tXZ:Z:two words\tXH:H:1AE3\tXB:B:s,-2,3");
    ASSERT_EQ(record.aux.size(), 6u);
    // Values are held in std::any as char, int32_t, float, std::string or AuxNumericalArray, so
    // any_cast must name that exact type.
    EXPECT_EQ(std::any_cast<char>(record.aux[0].value), 'q');
    EXPECT_EQ(std::any_cast<int32_t>(record.aux[1].value), -3);
    EXPECT_EQ(std::any_cast<float>(record.aux[2].value), 1.5f);
    EXPECT_EQ(std::any_cast<std::string>(record.aux[3].value), "two words");
    EXPECT_EQ(record.aux[4].type, 'H');
    EXPECT_EQ(std::any_cast<std::string>(record.aux[4].value), "1AE3");
    EXPECT_EQ(record.aux[5].tag, "XB");
    const auto& array = std::any_cast<const AuxNumericalArray&>(record.aux[5].value);
    EXPECT_EQ(array.subtype, 's');
    EXPECT_EQ(array.count, 2u);
    // B elements are kept as raw little-endian bytes of the subtype: int16 -2 is 0xFE 0xFF and 3
    // is 0x03 0x00.
    EXPECT_EQ(bytes_of(array.bytes), (std::vector<uint8_t>{0xFE, 0xFF, 0x03, 0x00}));
}

TEST(SamToBam, OptionalFieldsAreWrittenBack) {
    struct Case {
        std::string field, written;
    };
    const Case cases[] = {
            {"XX:A:z", "XX:A:z"},
            {"XX:i:-7", "XX:i:-7"},
            {"XX:f:2", "XX:f:2."},
            {"XX:f:1.5", "XX:f:1.5"},
            {"XX:f:0", "XX:f:0."},
            {"XX:Z:a b", "XX:Z:a b"},
            {"XX:Z:", "XX:Z:"},
            {"XX:B:c", "XX:B:c"},
            {"XX:B:c,1,-2", "XX:B:c,1,-2"},
            {"XX:B:c,-128,127", "XX:B:c,-128,127"},
            {"XX:B:C,0,255", "XX:B:C,0,255"},
            {"XX:B:s,-32768,32767", "XX:B:s,-32768,32767"},
            {"XX:B:S,0,65535", "XX:B:S,0,65535"},
            {"XX:B:i,-2147483648,2147483647", "XX:B:i,-2147483648,2147483647"},
            {"XX:B:I,0,2147483647", "XX:B:I,0,2147483647"},
            {"XX:B:f,0.25,-1", "XX:B:f,0.25,-1."},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(round_trip(MAPPED_LINE + "\t" + c.field), MAPPED_LINE + "\t" + c.written);
    }
}

TEST(SamToBam, BadOptionalFieldsAreRefused) {
    struct Case {
        std::string suffix, error;
    };
    // Unknown types get their own message; missing values, three-letter tags, unknown or empty
    // subtypes and a subtype not followed by a comma get the generic aux message quoting the
    // field. 153 has low four bits 9, outside the nine CIGAR ops.
    const Case cases[] = {
            {"\tXX:Q:1", "Invalid auxiliary data type) 'Q' found in alignment record"},
            {"\tXX:i", "Invalid aux data detected: XX:i"},
            {"\tXXX:i:1", "Invalid aux data detected: XXX:i:1"},
            {"\tXX:B:q,1", "Invalid aux data detected: XX:B:q,1"},
            {"\tXX:B:", "Invalid aux data detected: XX:B:"},
            {"\tXX:B:cc", "Invalid aux data detected: XX:B:cc"},
            {"\tXX:B:s-3,4", "Invalid aux data detected: XX:B:s-3,4"},
            // CG holds CIGAR words: uint32, each naming one of the nine operations.
            {"\tCG:B:I,16,153", "Invalid aux data detected: CG:B:I,16,153"},
            {"\tCG:B:S,16", "Invalid aux data detected: CG:B:S,16"},
            // Array values are refused rather than wrapped into their subtype.
            {"\tXX:B:C,300", "Out-of-range aux array value detected: XX:B:C,300"},
            {"\tXX:B:C,-1", "Out-of-range aux array value detected: XX:B:C,-1"},
            {"\tXX:B:c,128", "Out-of-range aux array value detected: XX:B:c,128"},
            {"\tXX:B:s,-32769", "Out-of-range aux array value detected: XX:B:s,-32769"},
            {"\tXX:B:S,65536", "Out-of-range aux array value detected: XX:B:S,65536"},
            {"\tXX:B:I,1,-1", "Out-of-range aux array value detected: XX:B:I,1,-1"},
            // Every piece after QUAL is a field, so trailing separators make empty ones.
            {"\t", "Invalid aux data detected: "},
            {"\tXX:i:1\t", "Invalid aux data detected: "},
            {"\n", "Invalid aux data detected: \n"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(parse_error(MAPPED_LINE + c.suffix), c.error) << c.suffix;
    }
    // After a field, a line terminator is part of that field's value.
    EXPECT_EQ(std::any_cast<std::string>(parse_ok(MAPPED_LINE + "\tXX:Z:ab\n").aux[0].value), "ab\n");
}

TEST(SamToBam, UnreadableNumbersThrowTheConversionErrors) {
    std::string error;
    // The return value is ignored; only what escapes the parser is checked.
    const auto parse = [&](const std::string& field) {
        BamRecord fresh;
        parse_sam_line_to_bam_record(MAPPED_LINE + "\t" + field, fresh, ONE_REF, error);
    };
    // Unreadable numbers escape as the standard conversion exceptions instead of a false return,
    // and an empty element after the last comma counts as unreadable.
    EXPECT_THROW(parse("XX:i:abc"), std::invalid_argument);
    EXPECT_THROW(parse("XX:f:x"), std::invalid_argument);
    EXPECT_THROW(parse("XX:B:c,1,"), std::invalid_argument);
    EXPECT_THROW(parse("XX:i:99999999999"), std::out_of_range);
    EXPECT_THROW(parse("XX:B:I,3000000000"), std::out_of_range);  // I elements read as int32
    try {
        parse("XX:i:abc");
    } catch (const std::invalid_argument& e) {
        // The message names std::stoi, so the exception is the conversion's own, not one raised by
        // the parser.
        EXPECT_STREQ(e.what(), "stoi");
    }
}

TEST(BamToSam, NumbersOfEveryBamTypeAreWrittenAsIntegerFields) {
    BamRecord record = parse_ok(MAPPED_LINE);
    record.aux = {{"Xc", 'c', int8_t{-5}},
                  {"XC", 'C', uint8_t{200}},
                  {"Xs", 's', int16_t{-300}},
                  {"XS", 'S', uint16_t{65535}},
                  {"XI", 'I', uint32_t{4294967295u}},
                  {"Xa", 'B', AuxNumericalArray{'I', 1, {'\xff', '\xff', '\xff', '\xff'}}},
                  {"Xq", 'B', AuxNumericalArray{'q', 2, {}}}};  // unknown subtype: commas only
    // Every integer type is written as an i field; the I-array bytes 0xFF four times read as
    // 4294967295, and unknown subtype q with count 2 writes two commas and no values.
    std::string error;
    ASSERT_TRUE(update_sam_line(ONE_REF, record, error)) << error;
    EXPECT_EQ(record.sam_line, MAPPED_LINE +
                                       "\tXc:i:-5\tXC:i:200\tXs:i:-300\tXS:i:65535\tXI:i:4294967295"
                                       "\tXa:B:I,4294967295\tXq:B:q,,");
}

TEST(BamToSam, FailuresLeaveTheLineAsItWas) {
    struct Case {
        const char* what;
        void (*spoil)(BamRecord&);
        bool message_set;
        std::string error;
    };
    const Case cases[] = {
            {"reference index past the list", [](BamRecord& r) { r.ref_id = 5; }, false, ""},
            {"mate index below -1", [](BamRecord& r) { r.next_ref_id = -2; }, false, ""},
            {"unknown field type",
             [](BamRecord& r) {
                 r.aux.push_back({"XX", 'Q', 1});
             },
             true, "Invalid auxiliary data type encountered: Q"},
            {"CIGAR op code 9", [](BamRecord& r) { r.cigar = {10 << 4 | 9}; }, true,
             "Invalid cigar op code detected: 9"},
    };
    for (const Case& c : cases) {
        // The first two spoils fail without touching the error text, the other two replace it, and
        // in all four the parsed line survives.
        BamRecord record = parse_ok(MAPPED_LINE);
        c.spoil(record);
        std::string error = "earlier";
        EXPECT_FALSE(update_sam_line(ONE_REF, record, error)) << c.what;
        EXPECT_EQ(error, c.message_set ? c.error : "earlier") << c.what;
        EXPECT_EQ(record.sam_line, MAPPED_LINE) << c.what;
    }
}

TEST(BamToSam, CgFieldOfAnotherSubtypeIsAnOrdinaryField) {
    // "3S" covers the one base, so the CIGAR looks like a placeholder; only CG:B:I words
    // can replace it. Such a field comes only from a BAM file: SAM lines refuse it.
    const std::string line = join({"r", "0", "chr1", "1", "60", "3S5M", "*", "0", "0", "C", "I"});
    BamRecord record = parse_ok(line);
    record.aux.push_back({"CG", 'B', AuxNumericalArray{'C', 2, {0, '\xFF'}}});
    std::string error;
    ASSERT_TRUE(update_sam_line(ONE_REF, record, error)) << error;
    EXPECT_EQ(record.sam_line, line + "\tCG:B:C,0,255");
}

TEST(BamToSam, InconsistentRecordsThrow) {
    std::string error;
    BamRecord wrong_type = parse_ok(MAPPED_LINE);
    // Type 'i' with a std::string value fails the any_cast.
    wrong_type.aux.push_back({"XX", 'i', std::string("not a number")});
    EXPECT_THROW(update_sam_line(ONE_REF, wrong_type, error), std::bad_any_cast);

    BamRecord short_array = parse_ok(MAPPED_LINE);
    // Two s elements need 4 bytes but only 2 are present, so reading the array throws.
    short_array.aux.push_back({"XX", 'B', AuxNumericalArray{'s', 2, {1, 0}}});
    EXPECT_THROW(update_sam_line(ONE_REF, short_array, error), std::runtime_error);

    BamRecord short_sequence = parse_ok(MAPPED_LINE);
    // 10 bases need 5 packed bytes; with 2 left, writing SEQ runs off the end and throws the
    // buffer error.
    short_sequence.seq.resize(2);
    try {
        update_sam_line(ONE_REF, short_sequence, error);
        ADD_FAILURE() << "a sequence shorter than l_seq was read";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Hit end of buffer while extracting data");
    }
}

TEST(SortingKey, ReferenceInTheUpperHalfAndPositionSignExtended) {
    // The reference index fills the upper 32 bits; a pos of -1, sign-extended, sets every bit
    // whatever the reference, while ref -1 alone gives 0xFFFFFFFF00000000.
    EXPECT_EQ(calculate_sorting_key(0, 0), 0u);
    EXPECT_EQ(calculate_sorting_key(1, 0), 4294967296u);
    EXPECT_EQ(calculate_sorting_key(2, 7), 2 * 4294967296u + 7);
    EXPECT_EQ(calculate_sorting_key(-1, 0), 0xFFFFFFFF00000000u);
    EXPECT_EQ(calculate_sorting_key(0, -1), UINT64_MAX);
    EXPECT_EQ(calculate_sorting_key(5, -1), UINT64_MAX);
}

TEST(SortingKey, FromASamLine) {
    uint64_t key = 123;
    std::string error;
    // Only the first four columns are needed; chr2 at POS 1 is index 1 and zero-based 0, giving 1
    // << 32.
    ASSERT_TRUE(parse_sam_line_get_sorting_key(join({"r", "0", "chr2", "1", "60"}), key, TWO_REFS, error));
    EXPECT_EQ(key, 4294967296u);
    // RNAME "*" and POS 0 become -1 and -1, which gives UINT64_MAX.
    ASSERT_TRUE(parse_sam_line_get_sorting_key(join({"r", "4", "*", "0"}), key, TWO_REFS, error));
    EXPECT_EQ(key, UINT64_MAX);

    key = 123;
    // A one-column line fails and key keeps its earlier value.
    EXPECT_FALSE(parse_sam_line_get_sorting_key("r", key, TWO_REFS, error));
    EXPECT_EQ(error, "Malformed SAM line detected");
    EXPECT_EQ(key, 123u);
}

}  // namespace
