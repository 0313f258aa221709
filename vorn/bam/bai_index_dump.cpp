/*
 * Walks a BAI index file from front to back and prints each part as it is read.
 * print_index_from_file() checks the magic bytes and reads the reference count, then calls
 * print_reference() once per reference; that function prints the reference's bins through
 * print_bin() and then its linear index. All three share the open stream, whose read position is
 * the only state, so they have to be called in file order. Any short read stops the walk with an
 * error string, while the trailing n_no_coor count is read only if it is there.
 */
#include "vorn/bam/bai_index_dump.h"

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iostream>

#include "vorn/bam/bam_utils.h"

namespace vorn::bam::util {

namespace {

// Holds the placed-unmapped offsets and the mapped/unmapped counts instead of chunks.
constexpr uint32_t PSEUDO_BIN = 37450;
// The only chunk count print_bin() accepts for the pseudo-bin: its four 64-bit values fill two
// chunk-sized slots.
constexpr int32_t PSEUDO_BIN_CHUNKS = 2;
// Each linear-index entry covers 16 KiB of the reference.
constexpr int64_t LINEAR_WINDOW = 16384;

// A short read puts the stream into its fail state, so this returns false and callers can chain
// reads with || and stop at the first gap; the value may then be only partly filled.
template <typename T>
bool read_value(std::istream& in, T& value) {
    // Little-endian on disk, as on the host (see io_buffer.h).
    return static_cast<bool>(in.read(reinterpret_cast<char*>(&value), sizeof(T)));
}

// Sets the shared truncation message and returns false, so callers can return its result directly.
bool report_truncated(const std::string& path, std::string& error) {
    error = "Unexpected end of index file " + path;
    return false;
}

// Prints one bin; adds its chunks to @p chunk_total unless it is the pseudo-bin.
bool print_bin(std::istream& in, int32_t ref, const std::string& path, int64_t& chunk_total, std::string& error) {
    uint32_t bin = 0;
    int32_t n_chunk = 0;
    if (!read_value(in, bin) || !read_value(in, n_chunk)) {
        return report_truncated(path, error);
    }
    // This line is printed before the pseudo-bin check, so the pseudo-bin is listed like any other
    // bin before its own details.
    std::cout << "Ref " << ref << " bin " << static_cast<int32_t>(bin) << " has " << n_chunk << " chunks" << std::endl;
    if (bin == PSEUDO_BIN) {
        if (n_chunk != PSEUDO_BIN_CHUNKS) {
            error = "Encountered malformed magic bin in index file " + path;
            return false;
        }
        uint64_t begin = 0, end = 0, mapped = 0, unmapped = 0;
        if (!read_value(in, begin) || !read_value(in, end) || !read_value(in, mapped) || !read_value(in, unmapped)) {
            return report_truncated(path, error);
        }
        // A virtual offset keeps the compressed block's file offset above bit 16 and the offset
        // inside the decompressed block in its low 16 bits; for example, 0x30005 prints as 3,5.
        std::cout << "Magic bin says placed unmapped begin " << (begin >> 16) << "," << (begin & 0xFFFF) << " end "
                  << (end >> 16) << "," << (end & 0xFFFF) << ", num mapped " << mapped << ", unmapped " << unmapped
                  << std::endl;
        return true;
    }
    // Only real bins add to the total, which print_reference() reports after its last bin.
    chunk_total += n_chunk;
    for (int32_t chunk = 0; chunk < n_chunk; ++chunk) {
        uint64_t begin = 0, end = 0;
        if (!read_value(in, begin) || !read_value(in, end)) {
            return report_truncated(path, error);
        }
        std::cout << "Start is file offset " << (begin >> 16) << " block offset " << (begin & 0xFFFF) << std::endl;
        std::cout << "End is file offset " << (end >> 16) << " block offset " << (end & 0xFFFF) << std::endl;
    }
    return true;
}

bool print_reference(std::istream& in, int32_t ref, const std::string& path, std::string& error) {
    int32_t n_bin = 0;
    if (!read_value(in, n_bin)) {
        return report_truncated(path, error);
    }
    std::cout << std::endl;
    std::cout << "Ref " << ref << " has " << n_bin << " bins" << std::endl;
    int64_t chunk_total = 0;
    // Each bin carries its own chunk count, so bins can only be read one after another;
    // chunk_total accumulates across all of them.
    for (int32_t bin = 0; bin < n_bin; ++bin) {
        if (!print_bin(in, ref, path, chunk_total, error)) {
            return false;
        }
    }
    std::cout << "Ref " << ref << " has " << chunk_total << " total real chunks" << std::endl;

    int32_t n_intv = 0;
    if (!read_value(in, n_intv)) {
        return report_truncated(path, error);
    }
    std::cout << "Ref " << ref << " has " << n_intv << " linear intervals" << std::endl;
    for (int32_t interval = 0; interval < n_intv; ++interval) {
        uint64_t offset = 0;
        if (!read_value(in, offset)) {
            return report_truncated(path, error);
        }
        // Interval i covers reference positions 16384*i through 16384*i+16383, computed in 64
        // bits; for example, interval 2 prints (32768 - 49151).
        const int64_t window_start = LINEAR_WINDOW * interval;
        std::cout << "Linear file offset " << (offset >> 16) << " block offset " << (offset & 0xFFFF) << " ("
                  << window_start << " - " << window_start + LINEAR_WINDOW - 1 << ")" << std::endl;
    }
    return true;
}

}  // namespace

bool print_index_from_file(const std::string& path, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "Cannot open index file " + path;
        return false;
    }
    char magic[4];
    int32_t n_ref = 0;
    // The first four bytes must equal BAI_MAGIC_WORD and be followed by n_ref; a failure in either
    // part reports a malformed header, not a truncation.
    if (!in.read(magic, sizeof(magic)) || std::memcmp(magic, BAI_MAGIC_WORD.data(), sizeof(magic)) != 0 ||
        !read_value(in, n_ref)) {
        error = "Encountered malformed BAI header in file " + path;
        return false;
    }
    std::cout << "n_ref is " << n_ref << std::endl;
    // A negative n_ref makes this loop run zero times, so only the trailing checks follow.
    for (int32_t ref = 0; ref < n_ref; ++ref) {
        if (!print_reference(in, ref, path, error)) {
            return false;
        }
    }
    uint64_t n_no_coor = 0;
    // n_no_coor is optional, so a failed read here is not an error.
    if (read_value(in, n_no_coor)) {
        std::cout << "Got n_no_coor " << n_no_coor << std::endl;
    }
    char extra = 0;
    // When the n_no_coor read failed, the stream is already in its fail state and this read fails
    // too; otherwise any further byte is only reported.
    if (in.read(&extra, 1)) {
        std::cout << "Error: more bytes available in the index file!" << std::endl;
    }
    return true;
}

}  // namespace vorn::bam::util
