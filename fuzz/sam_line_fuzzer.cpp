// A SAM line into a BAM record. Any line is packed or refused (with false, or
// the documented exceptions for numeric fields); a packed record that BAM can
// describe writes an alignment block that reads back to the same block.

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "vorn/bam/bam_record.h"
#include "vorn/bam/bam_utils.h"

namespace {

using vorn::bam::BamRecord;
using vorn::bam::RefSeq;

const std::vector<RefSeq> REFS = {{"chr1", 248956422}, {"chr2", 242193529}, {"ref", 1000}};

// The numeric optional fields are read with std::stoi and std::stof.
bool pack(const std::string& line, BamRecord& record) {
    std::string error;
    try {
        return vorn::bam::util::parse_sam_line_to_bam_record(line, record, REFS, error);
    } catch (const std::invalid_argument&) {
        return false;
    } catch (const std::out_of_range&) {
        return false;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string line(reinterpret_cast<const char*>(data), size);
    std::string error;
    uint64_t key = 0;
    vorn::bam::util::parse_sam_line_get_sorting_key(line, key, REFS, error);

    BamRecord record;
    if (!pack(line, record)) {
        return 0;
    }
    std::vector<char> block;
    if (!record.serialise(block, error)) {
        return 0;  // more than BAM can describe, such as a read name over 254 characters
    }
    BamRecord read_back;
    vorn::bam::io::IOBuffer cursor{block.data(), block.size(), 0};
    fuzz::require(read_back.deserialise(cursor, REFS, error), "a written alignment block reads back", error);
    fuzz::require(cursor.position == block.size(), "reading a block consumes it exactly");
    std::vector<char> block_again;
    fuzz::require(read_back.serialise(block_again, error), "a read record writes again", error);
    fuzz::require(block_again == block, "a written alignment block reads back to the same block");
    return 0;
}
