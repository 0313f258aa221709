/*
 * Packs one alignment into BGZF-compressed bytes for a BAM file. The SAM-line path parses into a
 * BamRecord and then follows the record path, which takes index information and the sort key from
 * the record, serialises it into a temporary uncompressed block and compresses that block onto
 * out.
 */
#include "vorn/bam/bam_bgzf_packing.h"

#include "vorn/bam/bam_utils.h"
#include "vorn/bam/bgzf_utils.h"

namespace vorn::bam::util {

bool pack_bam_record_to_BGZF_blocks(std::vector<char>& out, BamRecordIndexFileInfo& info, uint64_t& key,
                                    const BamRecord& record, std::string& error) {
    info = extract_index_file_info(record);
    key = calculate_sorting_key(record.ref_id, record.pos);
    std::vector<char> block;
    if (!record.serialise(block, error)) {
        return false;
    }
    return bgzf::pack_BGZF_blocks(out, block, error);
}

bool pack_sam_line_to_BGZF_blocks(std::vector<char>& out, BamRecordIndexFileInfo& info, uint64_t& key,
                                  const std::string& sam_line, const AlignmentFileHeader& header, std::string& error) {
    BamRecord record;
    if (!parse_sam_line_to_bam_record(sam_line, record, header.refs, error)) {
        return false;
    }
    return pack_bam_record_to_BGZF_blocks(out, info, key, record, error);
}

}  // namespace vorn::bam::util
