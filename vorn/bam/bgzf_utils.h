#pragma once

/**
 * @file bgzf_utils.h
 * @brief BGZF blocks: the gzip-compatible, independently compressed blocks of BAM files.
 *
 * A block holds at most 65536 uncompressed and 65510 compressed bytes, so its total
 * length fits the 16-bit BSIZE field. A virtual file offset is a block's compressed file
 * offset shifted left by 16 bits, OR the offset inside its uncompressed data; every offset
 * produced here points at a block start.
 */

#include <array>
#include <cstdint>
#include <istream>
#include <ostream>
#include <string>
#include <vector>

namespace vorn::bgzf {

/** The 16 bytes that open every block: gzip magic, deflate, FEXTRA, OS 255 and the "BC" subfield. */
extern const std::array<char, 16> HEADER_BYTES;

/**
 * @brief Compresses @p data into consecutive blocks appended to @p out.
 *
 * Each piece is at most 65536 bytes; a piece whose compressed form does not fit a block is
 * halved and compressed again. Empty data appends nothing. After success @p error may still
 * hold the message of an attempt that halving replaced: the result, not the text, decides.
 *
 * @return false with @p error set when compression fails in a way halving cannot mend;
 *         @p out is then as it was.
 */
bool pack_BGZF_blocks(std::vector<char>& out, const std::vector<char>& data, std::string& error);

/**
 * @brief Compresses @p data into blocks and writes them to @p stream.
 *
 * @p begin_offset and @p end_offset become the virtual offsets of the first block and of
 * the position after the last; @p file_offset (the stream's compressed offset) advances by
 * the bytes written. Empty data writes nothing and gives begin = end.
 *
 * @return false with @p error set when compression fails (nothing is written) or the
 *         stream reports a failure; the offsets are then unchanged.
 */
bool write_BGZF_blocks(std::ostream& stream, const std::vector<char>& data, uint64_t& begin_offset,
                       uint64_t& end_offset, uint64_t& file_offset, std::string& error);

/**
 * @brief Writes blocks already packed by pack_BGZF_blocks() to @p stream, with offsets as
 *        write_BGZF_blocks() gives them.
 * @return false with @p error set when the stream reports a failure; the offsets are then unchanged.
 */
bool write_packed_BGZF_blocks(std::ostream& stream, const std::vector<char>& packed, uint64_t& begin_offset,
                              uint64_t& end_offset, uint64_t& file_offset, std::string& error);

/**
 * @brief Reads one block from @p stream, checks it and appends its data to @p out.
 *
 * An empty block (such as the end-of-file marker) appends nothing and succeeds.
 *
 * @return false without touching @p error when no header can be read (end of file);
 *         false with @p error "Encountered malformed BGZF header in file",
 *         "Encountered unknown sub fields in BGZF header in file",
 *         "Encountered malformed BGZF subfield in file",
 *         "Encountered over-sized BGZF block in file",
 *         "BGZF block did not unzip correctly in file: " and the reason,
 *         "CRC mismatch after decompressing BGZF block!" (@p out unchanged in each case), or
 *         "BAM file reported an error" when the stream failed inside the block
 *         (the data is then appended).
 */
bool read_BGZF_block(std::istream& stream, std::vector<char>& out, std::string& error);

}  // namespace vorn::bgzf
