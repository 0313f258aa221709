/*
 * Tests the BGZF helpers. pack_BGZF_blocks compresses data into blocks appended to a vector.
 * write_BGZF_blocks and write_packed_BGZF_blocks put compressed or already packed bytes on a
 * stream and report virtual offsets. read_BGZF_block inflates one block per call and appends its
 * data. blocks_of walks packed bytes by their BSIZE fields to check each block's header, size and
 * CRC, and read_all_blocks reads a stream back for round trips. The damage cases edit one field of
 * a good block and expect the reader to refuse it with a specific message.
 */
#include "vorn/bam/bgzf_utils.h"

#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "byte_helpers.h"

namespace {

using namespace vorn::bgzf;
using bam_test::END_OF_FILE_BLOCK;
using bam_test::set_value_at;
using bam_test::value_at;

// A 13-letter cycle compresses well, so each 65536-byte piece fits in one block.
std::vector<char> compressible(size_t size) {
    std::vector<char> data(size);
    for (size_t i = 0; i < size; ++i) {
        data[i] = static_cast<char>('a' + i % 13);
    }
    return data;
}

// The generator has a fixed seed, so the bytes are the same on every run and too random to
// compress into a block of the same size.
std::vector<char> incompressible(size_t size) {
    std::mt19937 random(15);
    std::vector<char> data(size);
    for (char& byte : data) {
        byte = static_cast<char>(random());
    }
    return data;
}

// offset and length locate one block inside the packed bytes; crc and isize are the values stored
// in its trailer.
struct Block {
    size_t offset, length;
    uint32_t crc, isize;
};

// Walks packed bytes by BSIZE, checking the fixed header of every block on the way.
std::vector<Block> blocks_of(const std::vector<char>& packed) {
    std::vector<Block> blocks;
    for (size_t offset = 0; offset < packed.size();) {
        EXPECT_EQ(std::memcmp(packed.data() + offset, HEADER_BYTES.data(), HEADER_BYTES.size()), 0);
        // BSIZE at byte 16 is the block length minus one. CRC32 and ISIZE are the last 8 and last
        // 4 bytes of the block.
        const size_t length = value_at<uint16_t>(packed, offset + 16) + 1u;
        blocks.push_back({offset, length, value_at<uint32_t>(packed, offset + length - 8),
                          value_at<uint32_t>(packed, offset + length - 4)});
        offset += length;
    }
    return blocks;
}

uint32_t zlib_crc(const char* data, size_t length) {
    // Computes a fresh CRC32 from seed 0 over the raw bytes, for comparison with each block's
    // stored CRC.
    return static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(data), static_cast<uInt>(length)));
}

std::vector<char> read_all_blocks(const std::vector<char>& packed) {
    // read_BGZF_block returns false at the end of the stream and leaves error empty there. An
    // empty error after the loop therefore means every block was read.
    std::istringstream stream(std::string(packed.begin(), packed.end()));
    std::vector<char> data;
    std::string error;
    while (read_BGZF_block(stream, data, error)) {
    }
    EXPECT_EQ(error, "");
    return data;
}

TEST(BgzfPack, EveryBlockOpensWithTheFixedHeader) {
    const std::vector<uint8_t> expected{0x1f, 0x8b, 0x08, 0x04, 0x00, 0x00, 0x00, 0x00,
                                        0x00, 0xff, 0x06, 0x00, 0x42, 0x43, 0x02, 0x00};
    EXPECT_EQ(std::vector<uint8_t>(HEADER_BYTES.begin(), HEADER_BYTES.end()), expected);
}

TEST(BgzfPack, EmptyDataWritesNothing) {
    // The existing bytes of out stay, because packing appends.
    std::vector<char> out{'x', 'y'};
    std::string error;
    EXPECT_TRUE(pack_BGZF_blocks(out, {}, error));
    EXPECT_EQ(out, (std::vector<char>{'x', 'y'}));

    std::ostringstream stream;
    uint64_t begin = 1, end = 2, file_offset = 7;
    EXPECT_TRUE(write_BGZF_blocks(stream, {}, begin, end, file_offset, error));
    EXPECT_EQ(stream.str(), "");
    // With nothing written, begin and end both equal the current file offset shifted left 16 bits
    // (7 << 16 = 458752), and file_offset does not move.
    EXPECT_EQ(begin, 7u << 16);
    EXPECT_EQ(end, 7u << 16);
    EXPECT_EQ(file_offset, 7u);
}

TEST(BgzfPack, DataIsSplitInto65536ByteBlocksAndAppended) {
    const std::vector<char> data = compressible(100000);
    std::vector<char> out{'x', 'y'};
    std::string error;
    ASSERT_TRUE(pack_BGZF_blocks(out, data, error));
    ASSERT_EQ(std::string(out.begin(), out.begin() + 2), "xy");
    const std::vector<char> packed(out.begin() + 2, out.end());

    const std::vector<Block> blocks = blocks_of(packed);
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_EQ(blocks[0].isize, 65536u);
    // The 100000 bytes split into 65536 plus 100000 - 65536 = 34464. Each block's CRC and ISIZE
    // cover only its own piece.
    EXPECT_EQ(blocks[1].isize, 34464u);
    EXPECT_EQ(blocks[0].crc, zlib_crc(data.data(), 65536));
    EXPECT_EQ(blocks[1].crc, zlib_crc(data.data() + 65536, 34464));
    // The last block ends the packed bytes, so no end-of-file block is appended.
    EXPECT_EQ(blocks[1].offset + blocks[1].length, packed.size());
    EXPECT_EQ(read_all_blocks(packed), data);
}

TEST(BgzfPack, PiecesThatDoNotCompressIntoABlockAreHalved) {
    const std::vector<char> data = incompressible(65536);
    std::vector<char> packed;
    std::string error;
    ASSERT_TRUE(pack_BGZF_blocks(packed, data, error));
    // The first attempt's complaint stays behind although the blocks are good.
    EXPECT_NE(error, "");

    // The 65536 random bytes do not fit in one block once deflated, so the piece is split into two
    // 32768-byte halves, each within the 65536-byte block limit.
    const std::vector<Block> blocks = blocks_of(packed);
    ASSERT_EQ(blocks.size(), 2u);
    for (const Block& block : blocks) {
        EXPECT_EQ(block.isize, 32768u);
        EXPECT_LE(block.length, 65536u);
    }
    EXPECT_EQ(read_all_blocks(packed), data);
}

TEST(BgzfWrite, OffsetsAreVirtualFileOffsetsOfBlockStarts) {
    const std::vector<char> data = compressible(100000);
    std::vector<char> packed;
    std::string error;
    ASSERT_TRUE(pack_BGZF_blocks(packed, data, error));

    std::ostringstream stream;
    uint64_t begin = 0, end = 0, file_offset = 1000;
    ASSERT_TRUE(write_BGZF_blocks(stream, data, begin, end, file_offset, error));
    // The stream receives exactly the bytes that pack_BGZF_blocks produces for the same data.
    EXPECT_EQ(stream.str(), std::string(packed.begin(), packed.end()));
    // begin is the file offset before writing, shifted into the upper bits. file_offset then
    // advances by the bytes written, and end is that new offset shifted, with an in-block offset
    // of 0.
    EXPECT_EQ(begin, 1000u << 16);
    EXPECT_EQ(file_offset, 1000u + packed.size());
    EXPECT_EQ(end, file_offset << 16);

    std::ostringstream packed_stream;
    file_offset = 1000;
    ASSERT_TRUE(write_packed_BGZF_blocks(packed_stream, std::vector<char>(300, 'p'), begin, end, file_offset, error));
    EXPECT_EQ(packed_stream.str(), std::string(300, 'p'));
    // Packed bytes are written verbatim: 1000 << 16 = 65536000, and (1000 + 300) << 16 = 85196800.
    EXPECT_EQ(begin, 65536000u);
    EXPECT_EQ(end, 85196800u);
    EXPECT_EQ(file_offset, 1300u);
}

TEST(BgzfWrite, AFailedStreamIsReported) {
    for (const bool packed : {false, true}) {
        std::ostringstream stream;
        // With badbit set, both writers return false and leave begin, end and file_offset as they
        // were.
        stream.setstate(std::ios::badbit);
        uint64_t begin = 1, end = 2, file_offset = 3;
        std::string error;
        const bool written =
                packed ? write_packed_BGZF_blocks(stream, std::vector<char>(10, 'p'), begin, end, file_offset, error)
                       : write_BGZF_blocks(stream, compressible(10), begin, end, file_offset, error);
        EXPECT_FALSE(written);
        EXPECT_EQ(error, "Could not write BGZF blocks to the output stream");
        EXPECT_EQ(begin, 1u);
        EXPECT_EQ(end, 2u);
        EXPECT_EQ(file_offset, 3u);
    }
}

TEST(BgzfRead, DamagedBlocksAreRefusedWithoutTouchingTheOutput) {
    std::vector<char> good;
    std::string error;
    ASSERT_TRUE(pack_BGZF_blocks(good, compressible(1000), error));
    // Both trailer fields are found from the end of good, which works because 1000 bytes pack into
    // a single block.
    const size_t isize_at = good.size() - 4;
    const size_t crc_at = good.size() - 8;
    const std::string unzip = "BGZF block did not unzip correctly in file: ";

    struct Case {
        const char* what;
        std::function<void(std::vector<char>&)> spoil;
        std::string error;
    };
    // Each case damages one field of a copy of good. The three ISIZE cases claim one byte more
    // than the true 1000, one byte less, and more than a 65536-byte block, and each gets its own
    // message inside the unzip error.
    const Case cases[] = {
            {"ID1", [](std::vector<char>& b) { b[0] = 0x1e; }, "Encountered malformed BGZF header in file"},
            {"FLG", [](std::vector<char>& b) { b[3] = 0; }, "Encountered malformed BGZF header in file"},
            {"XLEN 8", [](std::vector<char>& b) { set_value_at<uint16_t>(b, 10, 8); },
             "Encountered unknown sub fields in BGZF header in file"},
            {"SI2", [](std::vector<char>& b) { b[13] = 'D'; }, "Encountered malformed BGZF subfield in file"},
            {"SLEN", [](std::vector<char>& b) { set_value_at<uint16_t>(b, 14, 3); },
             "Encountered malformed BGZF subfield in file"},
            {"BSIZE 20", [](std::vector<char>& b) { set_value_at<uint16_t>(b, 16, 20); },
             "Encountered over-sized BGZF block in file"},
            {"CRC bit", [&](std::vector<char>& b) { b[crc_at] ^= 1; }, "CRC mismatch after decompressing BGZF block!"},
            {"ISIZE one larger", [&](std::vector<char>& b) { set_value_at<uint32_t>(b, isize_at, 1001); },
             unzip + "Inflate did not produce expected amount of data"},
            {"ISIZE one smaller", [&](std::vector<char>& b) { set_value_at<uint32_t>(b, isize_at, 999); },
             unzip + "Inflate failed with error code -5"},
            {"ISIZE above a block", [&](std::vector<char>& b) { set_value_at<uint32_t>(b, isize_at, 70000); },
             unzip + "Arguments to decompress_data incorrect"},
    };
    for (const Case& c : cases) {
        std::vector<char> block = good;
        c.spoil(block);
        std::istringstream stream(std::string(block.begin(), block.end()));
        std::vector<char> out{'x'};
        std::string read_error;
        EXPECT_FALSE(read_BGZF_block(stream, out, read_error)) << c.what;
        EXPECT_EQ(read_error, c.error) << c.what;
        // No data from a refused block reaches out, not even after a CRC mismatch.
        EXPECT_EQ(out, std::vector<char>{'x'}) << c.what;
    }

    // MTIME, XFL and OS are free.
    std::vector<char> block = good;
    block[4] = 1;
    block[8] = 2;
    block[9] = 3;
    std::istringstream stream(std::string(block.begin(), block.end()));
    std::vector<char> out;
    // The reader accepts the altered bytes and still yields the original 1000 bytes.
    EXPECT_TRUE(read_BGZF_block(stream, out, error));
    EXPECT_EQ(out, compressible(1000));
}

TEST(BgzfRead, StreamEndsInsideOrBetweenBlocks) {
    std::vector<char> block;
    std::string error;
    ASSERT_TRUE(pack_BGZF_blocks(block, compressible(1000), error));

    // The last byte of ISIZE is missing; it was zero, so the data still checks out.
    std::istringstream cut(std::string(block.begin(), block.end() - 1));
    std::vector<char> out;
    // The call reports the stream failure, yet the block's data has already been appended to out.
    EXPECT_FALSE(read_BGZF_block(cut, out, error));
    EXPECT_EQ(error, "BAM file reported an error");
    EXPECT_EQ(out, compressible(1000));

    std::istringstream short_header(std::string(block.begin(), block.begin() + 10));
    error = "earlier";
    // Ten bytes fall short of a full header, so the read fails the way the end of a stream does
    // and leaves error untouched.
    EXPECT_FALSE(read_BGZF_block(short_header, out, error));
    EXPECT_EQ(error, "earlier");
}

TEST(BgzfRead, EndOfFileBlockIsEmptyAndTheFileEndsAfterIt) {
    std::istringstream stream(std::string(END_OF_FILE_BLOCK.begin(), END_OF_FILE_BLOCK.end()));
    std::vector<char> out{'x'};
    std::string error = "earlier";
    // The end-of-file block reads successfully but adds nothing. The next read finds the stream
    // ended and returns false without setting an error.
    EXPECT_TRUE(read_BGZF_block(stream, out, error));
    EXPECT_EQ(out, std::vector<char>{'x'});
    EXPECT_FALSE(read_BGZF_block(stream, out, error));
    EXPECT_EQ(error, "earlier");
    EXPECT_EQ(out, std::vector<char>{'x'});
}

}  // namespace
