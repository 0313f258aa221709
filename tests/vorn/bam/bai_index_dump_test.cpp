/*
 * Builds BAI index bytes in memory, writes them to a temporary file and checks both what
 * print_index_from_file prints to standard output and the error text it gives back. IndexBytes
 * chains appends, and index_file produces a well-formed two-reference index whose pseudo-bin chunk
 * count can be changed. FIRST_REFERENCE and SECOND_REFERENCE hold the expected dump of that index.
 * The tests then truncate, extend or corrupt those bytes and check where printing stops and which
 * error is reported.
 */
#include "vorn/bam/bai_index_dump.h"

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "byte_helpers.h"

namespace {

using vorn::bam::util::print_index_from_file;

// Appends typed values to a byte vector in call order. Each call returns the builder, so a record
// can be written in one chained expression.
class IndexBytes {
public:
    template <typename T>
    IndexBytes& put(T value) {
        bam_test::append_value(m_bytes, value);
        return *this;
    }
    // A BAI chunk is its begin and end virtual offsets, written as two 64-bit values.
    IndexBytes& chunk(uint64_t begin, uint64_t end) { return put(begin).put(end); }
    std::vector<char>& bytes() { return m_bytes; }

private:
    std::vector<char> m_bytes;
};

// Packs a BGZF virtual offset: the compressed file offset in the high 48 bits and the offset
// inside the block in the low 16. For example, (100, 5) gives 100 * 65536 + 5 = 6553605.
uint64_t virtual_offset(uint64_t file_offset, uint16_t block_offset) {
    return file_offset << 16 | block_offset;
}

// Two references: the first with one real bin, the pseudo-bin and two linear intervals,
// the second empty; then n_no_coor.
std::vector<char> index_file(int32_t pseudo_bin_chunks = 2) {
    IndexBytes index;
    // Magic bytes, then n_ref = 2.
    index.put('B').put('A').put('I').put('\1').put<int32_t>(2);
    // Reference 0 has two bins: one real bin and the pseudo-bin.
    index.put<int32_t>(2);
    index.put<uint32_t>(4681).put<int32_t>(2);
    index.chunk(virtual_offset(100, 5), virtual_offset(200, 0));
    index.chunk(virtual_offset(300, 7), virtual_offset(400, 65535));
    // 37450 is the pseudo-bin. The standard count is 2, and any other count makes the dump reject
    // the file as malformed.
    index.put<uint32_t>(37450).put<int32_t>(pseudo_bin_chunks);
    // The pseudo-bin holds the span of the unmapped reads' offsets, then the counts of 3 mapped
    // and 1 unmapped reads.
    index.chunk(virtual_offset(100, 5), virtual_offset(400, 65535)).put<uint64_t>(3).put<uint64_t>(1);
    index.put<int32_t>(2).put(virtual_offset(100, 5)).put(virtual_offset(300, 7));
    // Reference 1 has zero bins and zero linear intervals.
    index.put<int32_t>(0).put<int32_t>(0);
    // The trailing n_no_coor count, which is optional in the file.
    index.put<uint64_t>(4);
    return index.bytes();
}

// Real chunks are counted without the pseudo-bin. Each linear interval is printed with its
// 16384-position window.
const std::string FIRST_REFERENCE =
        "n_ref is 2\n"
        "\n"
        "Ref 0 has 2 bins\n"
        "Ref 0 bin 4681 has 2 chunks\n"
        "Start is file offset 100 block offset 5\n"
        "End is file offset 200 block offset 0\n"
        "Start is file offset 300 block offset 7\n"
        "End is file offset 400 block offset 65535\n"
        "Ref 0 bin 37450 has 2 chunks\n"
        "Magic bin says placed unmapped begin 100,5 end 400,65535, num mapped 3, unmapped 1\n"
        "Ref 0 has 2 total real chunks\n"
        "Ref 0 has 2 linear intervals\n"
        "Linear file offset 100 block offset 5 (0 - 16383)\n"
        "Linear file offset 300 block offset 7 (16384 - 32767)\n";
const std::string SECOND_REFERENCE =
        "\n"
        "Ref 1 has 0 bins\n"
        "Ref 1 has 0 total real chunks\n"
        "Ref 1 has 0 linear intervals\n";

class BaiIndexDump : public ::testing::Test {
protected:
    void SetUp() override {
        m_path = (std::filesystem::path(::testing::TempDir()) / ("index_dump_" + std::to_string(::getpid()) + ".bai"))
                         .string();
    }
    void TearDown() override { std::filesystem::remove(m_path); }

    // Writes @p bytes as the index file and dumps it; returns what was printed.
    std::string dump(const std::vector<char>& bytes, bool expected_result, std::string& error) {
        // The ofstream is a temporary, so it is closed and flushed before the dump opens the file.
        std::ofstream(m_path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        ::testing::internal::CaptureStdout();
        // Standard output is captured only around this call, so the returned text is exactly what
        // the dump printed.
        const bool result = print_index_from_file(m_path, error);
        const std::string printed = ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(result, expected_result) << error;
        return printed;
    }

    // Built from the gtest temp directory and the process id, so concurrent runs do not share a
    // file.
    std::string m_path;
};

TEST_F(BaiIndexDump, PrintsBinsChunksAndIntervalsOfEveryReference) {
    std::string error;
    EXPECT_EQ(dump(index_file(), true, error), FIRST_REFERENCE + SECOND_REFERENCE + "Got n_no_coor 4\n");
}

TEST_F(BaiIndexDump, WhatFollowsTheLastReference) {
    std::string error;
    std::vector<char> without_count = index_file();
    // Dropping the last 8 bytes removes the n_no_coor count. That is still a valid index; the only
    // difference is that the count line is not printed.
    without_count.resize(without_count.size() - 8);
    EXPECT_EQ(dump(without_count, true, error), FIRST_REFERENCE + SECOND_REFERENCE);

    std::vector<char> trailing = index_file();
    // One byte after n_no_coor is reported in the printed text, but the dump still succeeds.
    trailing.push_back('\0');
    EXPECT_EQ(dump(trailing, true, error), FIRST_REFERENCE + SECOND_REFERENCE +
                                                   "Got n_no_coor 4\n"
                                                   "Error: more bytes available in the index file!\n");
}

TEST_F(BaiIndexDump, MalformedFilesAreRefused) {
    std::string error;
    std::vector<char> bad_magic = index_file();
    // Replaces the fourth magic byte, so the header check fails before anything is printed.
    bad_magic[3] = '\2';
    EXPECT_EQ(dump(bad_magic, false, error), "");
    EXPECT_EQ(error, "Encountered malformed BAI header in file " + m_path);

    // Valid magic followed by only one byte of the four-byte n_ref is also treated as a malformed
    // header.
    EXPECT_EQ(dump({'B', 'A', 'I', '\1', '\2'}, false, error), "");
    EXPECT_EQ(error, "Encountered malformed BAI header in file " + m_path);

    // A pseudo-bin with 3 chunks is refused, and printing stops after its bin line.
    const std::string printed = dump(index_file(3), false, error);
    EXPECT_EQ(error, "Encountered malformed magic bin in index file " + m_path);
    EXPECT_EQ(printed.substr(printed.rfind("Ref")), "Ref 0 bin 37450 has 3 chunks\n");

    // Removes the file so the dump cannot open it.
    std::filesystem::remove(m_path);
    EXPECT_FALSE(print_index_from_file(m_path, error));
    EXPECT_EQ(error, "Cannot open index file " + m_path);
}

TEST_F(BaiIndexDump, StopsWhereTheFileEnds) {
    std::string error;
    const std::vector<char> full = index_file();
    // Cut inside the second chunk of the first bin.
    const std::vector<char> cut(full.begin(), full.begin() + 50);
    const std::string printed = dump(cut, false, error);
    EXPECT_EQ(error, "Unexpected end of index file " + m_path);
    EXPECT_EQ(printed.substr(printed.rfind("Start")),
              "Start is file offset 100 block offset 5\nEnd is file offset 200 block offset 0\n");

    // Counts far beyond the file's length are not trusted.
    IndexBytes huge_counts;
    // Only the header and two maximal counts are written, so the file ends right where the first
    // bin should begin.
    huge_counts.put('B').put('A').put('I').put('\1').put<int32_t>(INT32_MAX).put<int32_t>(INT32_MAX);
    EXPECT_EQ(dump(huge_counts.bytes(), false, error), "n_ref is 2147483647\n\nRef 0 has 2147483647 bins\n");
    EXPECT_EQ(error, "Unexpected end of index file " + m_path);
}

}  // namespace
