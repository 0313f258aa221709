#pragma once

/**
 * @file bam_bgzf_packing.h
 * @brief One alignment, given as a SAM line or a BamRecord, as BGZF blocks of a BAM file,
 *        together with what its index entry and its place in coordinate order need.
 */

#include <cstdint>
#include <string>
#include <vector>

#include "vorn/bam/bam_record.h"

namespace vorn::bam::util {

/**
 * @brief Appends @p record as one BAM alignment block, BGZF-compressed, to @p out.
 *
 * @p info and @p key are set from the record first, whatever the outcome.
 * @return false with @p error set when the record cannot be serialised or compressed;
 *         @p out is then as it was.
 * @throws as BamRecord::serialise().
 */
bool pack_bam_record_to_BGZF_blocks(std::vector<char>& out, BamRecordIndexFileInfo& info, uint64_t& key,
                                    const BamRecord& record, std::string& error);

/**
 * @brief Parses @p sam_line against @p header's references and packs it as
 *        pack_bam_record_to_BGZF_blocks() does.
 *
 * Success follows the results of the parse and the packing alone, not what @p error held before.
 * @return false with the parse or packing message in @p error; @p out is then as it was.
 * @throws as parse_sam_line_to_bam_record() and BamRecord::serialise().
 */
bool pack_sam_line_to_BGZF_blocks(std::vector<char>& out, BamRecordIndexFileInfo& info, uint64_t& key,
                                  const std::string& sam_line, const AlignmentFileHeader& header, std::string& error);

}  // namespace vorn::bam::util
