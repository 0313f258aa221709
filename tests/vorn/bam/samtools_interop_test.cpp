// Files written here must be readable by an independent implementation, and files it writes
// readable here. The checks run only where samtools is installed (scripts/setup installs it).

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "byte_helpers.h"
#include "vorn/bam/bai_index_dump.h"
#include "vorn/bam/bam_bgzf_packing.h"
#include "vorn/bam/bam_utils.h"
#include "vorn/bam/bgzf_utils.h"

namespace {

namespace fs = std::filesystem;
using bam_test::append_value;
using bam_test::END_OF_FILE_BLOCK;
using vorn::bam::AlignmentFileHeader;
using vorn::bam::BamRecord;
using vorn::bam::BamRecordIndexFileInfo;
using vorn::bam::io::IOBuffer;

// Two references. The SAM header text below must list the same names and lengths in the same
// order, because records are encoded here against this list while samtools resolves names from the
// text it is given.
const AlignmentFileHeader HEADER{{{"chr1", 1000}, {"chr2", 100000}}};
const std::string HEADER_TEXT = "@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:chr1\tLN:1000\n@SQ\tSN:chr2\tLN:100000\n";

// Builds one record with 35000 "1M1I" pairs, that is 70000 CIGAR operations, more than the 65535 a
// BAM record's 16-bit operation count can hold. The sequence is 70000 bases because each pair
// consumes two query bases. The 35000 reference bases from position 5 fit within chr2's length of
// 100000.
std::string long_cigar_line() {
    std::string cigar;
    for (int i = 0; i < 35000; ++i) {
        cigar += "1M1I";
    }
    return "long\t0\tchr2\t5\t60\t" + cigar + "\t*\t0\t0\t" + std::string(70000, 'A') + "\t*\tNM:i:0";
}

// Coordinate-sorted records covering every column form and the optional field types that
// samtools prints the same way as this codec.
const std::vector<std::string> LINES{
        "r1\t0\tchr1\t100\t60\t10M\t*\t0\t0\tACGTACGTAC\tIIIIIIIIII\tNM:i:1\tXZ:Z:two words\tXB:B:c,1,-2",
        "r2\t16\tchr1\t200\t30\t3S7M2D1M\tchr2\t50\t-150\tACGTACGTACG\tABCDEFGHIJK\tXS:B:S,0,65535\tXA:A:q",
        "r3\t0\tchr2\t1\t60\t4M\t=\t10\t20\tACGT\tIIII",
        long_cigar_line(),
        "r4\t4\t*\t0\t0\t*\t*\t0\t0\tACG\t*",
};

// Returns the first executable "samtools" found by splitting PATH on ':', or an empty string when
// PATH is unset or no entry has one. An empty PATH entry yields a path relative to the working
// directory.
std::string find_samtools() {
    const char* path = std::getenv("PATH");
    std::istringstream directories(path == nullptr ? "" : path);
    for (std::string directory; std::getline(directories, directory, ':');) {
        const fs::path candidate = fs::path(directory) / "samtools";
        if (::access(candidate.c_str(), X_OK) == 0) {
            return candidate.string();
        }
    }
    return {};
}

// The BAM file header: magic, SAM header text and the reference list.
std::vector<char> bam_header_bytes() {
    std::vector<char> bytes(vorn::bam::util::BAM_MAGIC_WORD.begin(), vorn::bam::util::BAM_MAGIC_WORD.end());
    // l_text counts only the text itself; no NUL terminator is appended after it.
    append_value<int32_t>(bytes, static_cast<int32_t>(HEADER_TEXT.size()));
    bytes.insert(bytes.end(), HEADER_TEXT.begin(), HEADER_TEXT.end());
    append_value<int32_t>(bytes, static_cast<int32_t>(HEADER.refs.size()));
    for (const auto& ref : HEADER.refs) {
        // l_name includes the terminating NUL, which the next line copies by taking size() + 1
        // bytes from c_str().
        append_value<int32_t>(bytes, static_cast<int32_t>(ref.name.size() + 1));
        bytes.insert(bytes.end(), ref.name.c_str(), ref.name.c_str() + ref.name.size() + 1);
        append_value<int32_t>(bytes, static_cast<int32_t>(ref.length));
    }
    return bytes;
}

std::string read_text_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class SamtoolsInterop : public ::testing::Test {
protected:
    void SetUp() override {
        // Skipping ends the test before m_directory is set, which is why TearDown only removes a
        // non-empty path.
        m_samtools = find_samtools();
        if (m_samtools.empty()) {
            GTEST_SKIP() << "samtools is not installed";
        }
        // The process id keeps parallel runs of this binary from sharing, and then deleting, each
        // other's directory.
        m_directory = fs::path(::testing::TempDir()) / ("bam_interop_" + std::to_string(::getpid()));
        fs::create_directories(m_directory);
    }
    void TearDown() override {
        if (!m_directory.empty()) {
            fs::remove_all(m_directory);
        }
    }

    // Runs samtools through the shell with the program path single-quoted and stderr sent to
    // samtools.err, so a non-zero status reports the full command together with samtools' own
    // message. The status is also returned so callers can stop with ASSERT_EQ.
    int samtools(const std::string& arguments) {
        const std::string command =
                "'" + m_samtools + "' " + arguments + " 2>'" + (m_directory / "samtools.err").string() + "'";
        const int status = std::system(command.c_str());
        EXPECT_EQ(status, 0) << command << "\n" << read_text_file(m_directory / "samtools.err");
        return status;
    }

    // The path is single-quoted so the shell keeps a path containing spaces as one argument.
    std::string quoted(const std::string& name) const { return "'" + (m_directory / name).string() + "'"; }

    // Writes the header and then each record through separate calls, passing begin, end and
    // file_offset through all of them so the running positions carry on from block to block. It
    // finishes with the BGZF end-of-file block that samtools quickcheck looks for.
    void write_bam_file(const fs::path& path) {
        std::ofstream out(path, std::ios::binary);
        uint64_t file_offset = 0, begin = 0, end = 0;
        std::string error;
        ASSERT_TRUE(vorn::bgzf::write_BGZF_blocks(out, bam_header_bytes(), begin, end, file_offset, error));
        for (const std::string& line : LINES) {
            std::vector<char> blocks;
            BamRecordIndexFileInfo info;
            uint64_t key = 0;
            ASSERT_TRUE(vorn::bam::util::pack_sam_line_to_BGZF_blocks(blocks, info, key, line, HEADER, error)) << error;
            ASSERT_TRUE(vorn::bgzf::write_packed_BGZF_blocks(out, blocks, begin, end, file_offset, error));
        }
        out.write(reinterpret_cast<const char*>(END_OF_FILE_BLOCK.data()), END_OF_FILE_BLOCK.size());
    }

    std::string m_samtools;
    fs::path m_directory;
};

TEST_F(SamtoolsInterop, SamtoolsReadsTheBamFileWrittenHere) {
    write_bam_file(m_directory / "ours.bam");
    ASSERT_EQ(samtools("quickcheck " + quoted("ours.bam")), 0);
    // Without -h, view prints alignments only, so its output lines can be compared one for one
    // with LINES.
    ASSERT_EQ(samtools("view -o " + quoted("view.sam") + " " + quoted("ours.bam")), 0);

    std::istringstream printed(read_text_file(m_directory / "view.sam"));
    std::vector<std::string> lines;
    for (std::string line; std::getline(printed, line);) {
        lines.push_back(line);
    }
    // Any difference in column order, optional-field text or the long CIGAR shows up as a mismatch
    // here.
    EXPECT_EQ(lines, LINES);
}

TEST_F(SamtoolsInterop, IndexBuiltBySamtoolsIsDumped) {
    write_bam_file(m_directory / "ours.bam");
    ASSERT_EQ(samtools("index " + quoted("ours.bam")), 0);

    ::testing::internal::CaptureStdout();
    std::string error;
    const bool dumped = vorn::bam::util::print_index_from_file((m_directory / "ours.bam.bai").string(), error);
    // Capture ends before the assertion on the result, so stdout is restored even when the dump
    // failed.
    const std::string printed = ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(dumped) << error;
    // rfind from position 0 only matches at the start, so this checks that the dump begins with
    // the reference count.
    EXPECT_EQ(printed.rfind("n_ref is 2\n\nRef 0 has ", 0), 0u) << printed;
    // chr1 holds r1 and r2, and chr2 holds r3 and the long record, so both references should count
    // two mapped reads and none unmapped.
    EXPECT_NE(printed.find(", num mapped 2, unmapped 0\n"), std::string::npos) << printed;           // chr1
    EXPECT_NE(printed.find(", num mapped 2, unmapped 0\nRef 1 has"), std::string::npos) << printed;  // chr2
    // r4 has no reference or position, so it is counted in the index's no-coordinate total rather
    // than under either reference.
    EXPECT_NE(printed.find("Got n_no_coor 1\n"), std::string::npos) << printed;                      // r4
    EXPECT_EQ(printed.find("Error:"), std::string::npos) << printed;
}

TEST_F(SamtoolsInterop, BamFileWrittenBySamtoolsIsReadHere) {
    {
        // The inner braces close the stream, so the SAM file is flushed before samtools reads it.
        std::ofstream sam(m_directory / "theirs.sam");
        sam << HEADER_TEXT;
        for (const std::string& line : LINES) {
            sam << line << '\n';
        }
    }
    ASSERT_EQ(samtools("view -b -o " + quoted("theirs.bam") + " " + quoted("theirs.sam")), 0);

    std::ifstream bam(m_directory / "theirs.bam", std::ios::binary);
    std::vector<char> data;
    std::string error;
    // The loop has no body: reading goes on until read_BGZF_block returns false, and the check
    // below requires that to happen with no error set.
    while (vorn::bgzf::read_BGZF_block(bam, data, error)) {
    }
    ASSERT_EQ(error, "");

    // Skip the file header to the first alignment block.
    IOBuffer buffer{data.data(), data.size(), 0};
    ASSERT_EQ(std::string(data.begin(), data.begin() + 4), vorn::bam::util::BAM_MAGIC_WORD);
    buffer.position = 4;
    // In C++17 the right operand of += is evaluated before position is read, so any change
    // read_value makes to position is kept before l_text is added to skip the header text.
    buffer.position += vorn::bam::io::read_value<int32_t>(buffer);
    const auto n_ref = vorn::bam::io::read_value<int32_t>(buffer);
    ASSERT_EQ(n_ref, 2);
    for (int32_t i = 0; i < n_ref; ++i) {
        // Each reference is l_name followed by that many name bytes and a 4-byte length, hence the
        // extra 4.
        buffer.position += vorn::bam::io::read_value<int32_t>(buffer) + 4u;
    }

    std::vector<std::string> lines;
    while (buffer.position < buffer.size) {
        BamRecord record;
        // HEADER.refs must match the references samtools wrote, because BAM records store
        // reference indices rather than names.
        ASSERT_TRUE(record.deserialise(buffer, HEADER.refs, error)) << error;
        lines.push_back(record.sam_line);
    }
    EXPECT_EQ(lines, LINES);
}

}  // namespace
