/*
 * Packs data into BGZF blocks and reads them back. pack_BGZF_blocks cuts data into pieces of at
 * most 65536 bytes and raw-deflates each with compress_data. It halves a piece until its
 * compressed form fits, then append_block wraps it in the fixed header, BSIZE, CRC32 and ISIZE.
 * write_BGZF_blocks packs everything before write_packed_BGZF_blocks writes it and derives virtual
 * offsets from the running file offset. read_BGZF_block checks one header, reads the compressed
 * bytes and trailer, inflates exactly ISIZE bytes with decompress_data and compares the CRC32.
 */
#include "vorn/bam/bgzf_utils.h"

#include <zlib.h>

#include <algorithm>

#include "vorn/bam/io_buffer.h"

namespace vorn::bgzf {

const std::array<char, 16> HEADER_BYTES{'\x1f', '\x8b', '\x08', '\x04', '\x00', '\x00', '\x00', '\x00',
                                        '\x00', '\xff', '\x06', '\x00', 'B',    'C',    '\x02', '\x00'};

namespace {

// Largest uncompressed piece and the size of the deflate output buffer.
constexpr uint32_t MAX_BLOCK_DATA = 65536;
// 65510 compressed bytes + 26 bytes of header and trailer = 65536, so BSIZE fits 16 bits.
constexpr uint32_t MAX_COMPRESSED_DATA = 65510;
// 16 fixed bytes plus the 2-byte BSIZE.
constexpr uint32_t HEADER_LENGTH = 18;   // HEADER_BYTES and BSIZE
constexpr uint32_t TRAILER_LENGTH = 8;   // CRC32 and ISIZE
// A block of n compressed bytes is 18 + n + 8 long, so BSIZE is n + 25; n = 65510 gives 65535.
constexpr uint16_t BSIZE_OVERHEAD = 25;  // BSIZE is the total block length minus 1
// Negative window bits make zlib write raw deflate without its own header and trailer; the block
// carries the gzip ones.
constexpr int RAW_DEFLATE_WINDOW_BITS = -15;

uint32_t crc32_of(const char* data, size_t length) {
    // The 256-entry table is filled on the first call and reused.
    static const std::array<uint32_t, 256> table = [] {
        std::array<uint32_t, 256> entries{};
        for (uint32_t i = 0; i < entries.size(); ++i) {
            uint32_t crc = i;
            for (int bit = 0; bit < 8; ++bit) {
                crc = (crc & 1) != 0 ? 0xEDB88320u ^ (crc >> 1) : crc >> 1;
            }
            entries[i] = crc;
        }
        return entries;
    }();
    // Starts from all ones and inverts at the end; empty input gives 0.
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < length; ++i) {
        crc = table[(crc ^ static_cast<uint8_t>(data[i])) & 0xFF] ^ (crc >> 8);
    }
    return ~crc;
}

enum class Compression { done, too_large, failed };

// Raw-deflates one piece into at most 65536 bytes. too_large means only that the output did
// not fit, which a smaller piece mends; failed means zlib itself refused.
Compression compress_data(const char* data, uint32_t length, std::vector<char>& compressed, std::string& error) {
    compressed.clear();
    // Bad arguments are failed, not too_large, so the caller does not halve and retry.
    if (data == nullptr || length > MAX_BLOCK_DATA) {
        error = "Arguments to compress_data incorrect";
        return Compression::failed;
    }
    std::vector<char> buffer(MAX_BLOCK_DATA);
    z_stream stream{};
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
    stream.avail_in = length;
    stream.next_out = reinterpret_cast<Bytef*>(buffer.data());
    stream.avail_out = static_cast<uInt>(buffer.size());
    if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, RAW_DEFLATE_WINDOW_BITS, 8, Z_DEFAULT_STRATEGY) !=
        Z_OK) {
        error = "Could not initialize stream deflate";
        return Compression::failed;
    }
    Compression outcome = Compression::done;
    // One call with Z_FINISH must compress the whole piece into the 65536-byte buffer.
    const int result = deflate(&stream, Z_FINISH);
    if (result != Z_STREAM_END) {
        error = "Deflate failed with error code " + std::to_string(result);
        // Z_FINISH stops short of the stream end only when the output buffer is full.
        outcome = stream.avail_out == 0 ? Compression::too_large : Compression::failed;
    }
    // deflateEnd runs on every path after init to free zlib's state; its error only turns a
    // success into failed.
    const int end_result = deflateEnd(&stream);
    if (end_result != Z_OK) {
        error = "Deflate end failed with error code " + std::to_string(end_result);
        if (outcome == Compression::done) {
            outcome = Compression::failed;
        }
    }
    if (outcome == Compression::done) {
        // total_out trims the buffer to the compressed length.
        buffer.resize(stream.total_out);
        compressed = std::move(buffer);
    }
    return outcome;
}

void append_block(std::vector<char>& out, const char* piece, uint32_t length, const std::vector<char>& compressed) {
    const size_t start = out.size();
    // Sized exactly for header, data and trailer, so the cursor writes fill the new bytes and
    // never exceed them.
    out.resize(start + HEADER_LENGTH + compressed.size() + TRAILER_LENGTH);
    bam::io::WriteBuffer block{out.data() + start, out.size() - start, 0};
    bam::io::write_bytes(block, HEADER_BYTES.data(), HEADER_BYTES.size());
    bam::io::write_value(block, static_cast<uint16_t>(compressed.size() + BSIZE_OVERHEAD));
    bam::io::write_bytes(block, compressed.data(), compressed.size());
    // CRC32 and ISIZE describe the uncompressed piece, as the reader checks them.
    bam::io::write_value(block, crc32_of(piece, length));
    bam::io::write_value(block, length);
}

// Inflates a block's data into exactly @p expected_length bytes; leaves @p data empty and a
// message in @p error when it cannot.
void decompress_data(const std::vector<char>& compressed, uint32_t expected_length, std::vector<char>& data,
                     std::string& error) {
    data.clear();
    if (expected_length > MAX_BLOCK_DATA) {
        error = "Arguments to decompress_data incorrect";
        return;
    }
    data.resize(expected_length);
    char no_output;  // zlib wants a valid output pointer even when there is no room
    z_stream stream{};
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
    stream.avail_in = static_cast<uInt>(compressed.size());
    stream.next_out = reinterpret_cast<Bytef*>(data.empty() ? &no_output : data.data());
    stream.avail_out = expected_length;
    if (inflateInit2(&stream, RAW_DEFLATE_WINDOW_BITS) != Z_OK) {
        error = "Could not initialize stream inflate";
        data.clear();
        return;
    }
    const int result = inflate(&stream, Z_FINISH);
    // With an expected length of 0 any inflate result passes, so an empty block yields no bytes.
    if (result != Z_STREAM_END && expected_length != 0) {
        error = "Inflate failed with error code " + std::to_string(result);
        data.clear();
    }
    // Output shorter than expected also fails; avail_out keeps it from being longer.
    if (stream.total_out < expected_length) {
        error = "Inflate did not produce expected amount of data";
        data.clear();
    }
    inflateEnd(&stream);
}

}  // namespace

bool pack_BGZF_blocks(std::vector<char>& out, const std::vector<char>& data, std::string& error) {
    const size_t original_size = out.size();
    std::vector<char> compressed;
    // start only advances by pieces that were appended, so empty data appends no block.
    for (size_t start = 0; start < data.size();) {
        auto piece = static_cast<uint32_t>(std::min<size_t>(data.size() - start, MAX_BLOCK_DATA));
        for (;;) {
            const Compression outcome = compress_data(data.data() + start, piece, compressed, error);
            // A piece that compressed but exceeds 65510 bytes is halved like too_large: 65536
            // tries 32768, then 16384.
            if (outcome == Compression::done && compressed.size() <= MAX_COMPRESSED_DATA) {
                break;
            }
            if (outcome == Compression::failed) {
                // Drops every block appended during this call.
                out.resize(original_size);
                return false;
            }
            piece /= 2;
            // From 65536, the seventeenth halving reaches 0.
            if (piece == 0) {
                error = "Could not compress data into a BGZF block";
                out.resize(original_size);
                return false;
            }
        }
        append_block(out, data.data() + start, piece, compressed);
        // The next piece again starts from the full 65536 bytes.
        start += piece;
    }
    return true;
}

bool write_BGZF_blocks(std::ostream& stream, const std::vector<char>& data, uint64_t& begin_offset,
                       uint64_t& end_offset, uint64_t& file_offset, std::string& error) {
    // Packing first means a compression failure writes nothing at all.
    std::vector<char> packed;
    if (!pack_BGZF_blocks(packed, data, error)) {
        return false;
    }
    return write_packed_BGZF_blocks(stream, packed, begin_offset, end_offset, file_offset, error);
}

bool write_packed_BGZF_blocks(std::ostream& stream, const std::vector<char>& packed, uint64_t& begin_offset,
                              uint64_t& end_offset, uint64_t& file_offset, std::string& error) {
    stream.write(packed.data(), static_cast<std::streamsize>(packed.size()));
    // The offsets are assigned only after this check, so a failed write leaves them unchanged.
    if (!stream) {
        error = "Could not write BGZF blocks to the output stream";
        return false;
    }
    // A file offset of 1000 gives begin 1000 << 16 = 65536000; writing 300 bytes makes end 1300 <<
    // 16. The low 16 bits stay 0, the start of a block.
    begin_offset = file_offset << 16;
    file_offset += packed.size();
    end_offset = file_offset << 16;
    return true;
}

bool read_BGZF_block(std::istream& stream, std::vector<char>& out, std::string& error) {
    std::array<char, HEADER_LENGTH> header{};
    stream.read(header.data(), header.size());
    // Here error stays untouched, which the caller can read as end of file.
    if (!stream.good()) {
        return false;
    }
    bam::io::IOBuffer fields{header.data(), header.size(), 0};
    const auto id1 = bam::io::read_value<uint8_t>(fields);
    const auto id2 = bam::io::read_value<uint8_t>(fields);
    const auto cm = bam::io::read_value<uint8_t>(fields);
    const auto flg = bam::io::read_value<uint8_t>(fields);
    fields.position = 10;  // MTIME, XFL and OS are not checked
    const auto xlen = bam::io::read_value<uint16_t>(fields);
    const auto si1 = bam::io::read_value<char>(fields);
    const auto si2 = bam::io::read_value<char>(fields);
    const auto slen = bam::io::read_value<uint16_t>(fields);
    const auto bsize = bam::io::read_value<uint16_t>(fields);
    // 31 and 139 are the gzip magic, 8 is deflate and 4 is the FEXTRA flag.
    if (id1 != 31 || id2 != 139 || cm != 8 || flg != 4) {
        error = "Encountered malformed BGZF header in file";
        return false;
    }
    if (xlen != 6) {
        error = "Encountered unknown sub fields in BGZF header in file";
        return false;
    }
    if (si1 != 'B' || si2 != 'C' || slen != 2) {
        error = "Encountered malformed BGZF subfield in file";
        return false;
    }
    // Below 25, the compressed length bsize - 25 would be negative.
    if (bsize < BSIZE_OVERHEAD) {
        error = "Encountered over-sized BGZF block in file";
        return false;
    }

    // A short read leaves the rest zero; the stream check at the end reports it.
    std::vector<char> compressed(bsize - BSIZE_OVERHEAD);
    // BSIZE counts header and trailer too: a block of total length 100 has bsize 99 and 74
    // compressed bytes.
    stream.read(compressed.data(), static_cast<std::streamsize>(compressed.size()));
    std::array<char, TRAILER_LENGTH> trailer{};
    stream.read(trailer.data(), trailer.size());
    bam::io::IOBuffer trailer_fields{trailer.data(), trailer.size(), 0};
    const auto crc = bam::io::read_value<uint32_t>(trailer_fields);
    const auto isize = bam::io::read_value<uint32_t>(trailer_fields);

    std::vector<char> data;
    std::string inflate_error;
    // An ISIZE above 65536 leaves data empty, so the size check below fails for it.
    decompress_data(compressed, isize, data, inflate_error);
    if (data.size() != isize) {
        error = "BGZF block did not unzip correctly in file: " + inflate_error;
        return false;
    }
    // The CRC32 covers the inflated bytes and must equal the trailer's.
    if (crc32_of(data.data(), data.size()) != crc) {
        error = "CRC mismatch after decompressing BGZF block!";
        return false;
    }
    // Data is appended before the stream check, so a stream failure inside the block still leaves
    // it in out.
    out.insert(out.end(), data.begin(), data.end());
    if (!stream.good()) {
        error = "BAM file reported an error";
        return false;
    }
    return true;
}

}  // namespace vorn::bgzf
