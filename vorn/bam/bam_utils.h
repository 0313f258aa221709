#pragma once

/**
 * @file bam_utils.h
 * @brief SAM text lines to BAM records and back, and coordinate sorting keys.
 *
 * Failures of the input come back as false with a message that replaces the caller's
 * error text. Lines carry no terminator; columns are separated by one TAB.
 */

#include <cstdint>
#include <string>
#include <vector>

#include "vorn/bam/bam_record.h"

namespace vorn::bam::util {

extern const std::string BAM_MAGIC_WORD;  ///< "BAM" and 0x01
extern const std::string BAI_MAGIC_WORD;  ///< "BAI" and 0x01
extern const std::string CIGAR_OP_CODES;  ///< "MIDNSHP=X": letter of operation code 0 to 8
extern const std::string SEQ_CODES;       ///< "=ACMGRSVTWYHKDBN": base letter of 4-bit code 0 to 15

/**
 * @brief Fills @p record (expected freshly built) from one SAM line.
 *
 * Columns are read as white-space separated items; RNAME and RNEXT are looked up by exact
 * name in @p refs ("*" and unknown names give -1, RNEXT "=" means RNAME). A CIGAR of more
 * than 65535 operations is moved into a leading "CG:B:I" field and replaced by the
 * placeholder "<l_seq>S<ref_length>N". U packs as T. Optional fields follow QUAL, one per
 * TAB-separated piece. @c sam_line becomes @p sam_line.
 *
 * @return false with @p error "Malformed SAM line detected" (also for a line holding a NUL),
 *         "Invalid cigar op detected: '<letter>'", "Invalid cigar length detected: '<op>'"
 *         (a length that is missing, negative or above 268435455),
 *         "Invalid sequence code detected", "Invalid aux data detected: <field>" (also for
 *         a CG field that is not an array of uint32 CIGAR words),
 *         "Out-of-range aux array value detected: <field>" or
 *         "Invalid auxiliary data type) '<letter>' found in alignment record";
 *         the record is then partly filled.
 * @throws std::invalid_argument / std::out_of_range ("stoi", "stof") for a numeric optional
 *         value that cannot be read or does not fit an int32 or float.
 */
bool parse_sam_line_to_bam_record(const std::string& sam_line, BamRecord& record, const std::vector<RefSeq>& refs,
                                  std::string& error);

/**
 * @brief Rewrites @c record.sam_line from the record's other members, TLEN included.
 *
 * A placeholder CIGAR ("S" of at least l_seq first) is replaced by the first "CG:B:I" field,
 * which is then not written as a field. Numbers of types c, C, s, S, i and I are written
 * as "i" fields; floats in fixed notation with trailing zeros removed ("2.").
 *
 * @return false when a reference index is outside @p refs (error text untouched), or with
 *         @p error "Invalid cigar op code detected: <code>" or
 *         "Invalid auxiliary data type encountered: <letter>"; @c sam_line is then unchanged.
 * @throws std::bad_any_cast when a field holds another type than its letter names;
 *         std::runtime_error "Hit end of buffer while extracting data" when seq, qual or an
 *         array holds fewer bytes than its counts promise.
 */
bool update_sam_line(const std::vector<RefSeq>& refs, BamRecord& record, std::string& error);

/**
 * @brief The sorting key of a SAM line from its RNAME and POS alone.
 * @return false with @p error "Malformed SAM line detected" when QNAME or RNAME is missing;
 *         @p key is then untouched.
 */
bool parse_sam_line_get_sorting_key(const std::string& sam_line, uint64_t& key, const std::vector<RefSeq>& refs,
                                    std::string& error);

/** @p ref_id in the upper 32 bits OR @p pos sign-extended: a pos of -1 gives all bits set. */
uint64_t calculate_sorting_key(int32_t ref_id, int32_t pos);

}  // namespace vorn::bam::util
