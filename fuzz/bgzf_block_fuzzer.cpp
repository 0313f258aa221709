// BGZF blocks read from a stream. Any bytes are read or refused with false;
// the data of each block read packs into blocks that read back to it.

#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "vorn/bam/bgzf_utils.h"

namespace {

void require_round_trip(const std::vector<char>& data) {
    std::vector<char> packed;
    std::string error;
    fuzz::require(vorn::bgzf::pack_BGZF_blocks(packed, data, error), "block data packs again");
    std::istringstream stream(std::string(packed.begin(), packed.end()));
    std::vector<char> unpacked;
    while (vorn::bgzf::read_BGZF_block(stream, unpacked, error)) {
    }
    fuzz::require(unpacked == data, "packed block data reads back");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::istringstream stream(std::string(reinterpret_cast<const char*>(data), size));
    std::string error;
    std::vector<char> block_data;
    while (vorn::bgzf::read_BGZF_block(stream, block_data, error)) {
        require_round_trip(block_data);
        block_data.clear();
    }
    return 0;
}
