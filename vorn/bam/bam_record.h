#pragma once

/**
 * @file bam_record.h
 * @brief One alignment as BAM holds it, and its binary alignment block.
 *
 * The record types are plain values shared by the SAM conversion (bam_utils.h) and the
 * BGZF packing (bam_bgzf_packing.h). Bad input is reported by a false result and a message
 * in the caller's error text; running off the end of a byte buffer raises
 * std::runtime_error "Hit end of buffer while extracting data" or
 * "Hit end of buffer while writing data".
 */

#include <any>
#include <cstdint>
#include <string>
#include <vector>

#include "vorn/bam/io_buffer.h"

namespace vorn::bam {

/** The value of a B (array) optional field. */
struct AuxNumericalArray {
    char subtype = 0;         ///< element type letter: c, C, s, S, i, I or f
    uint32_t count = 0;       ///< number of elements
    std::vector<char> bytes;  ///< the elements' little-endian bytes, count × element width long
};

/**
 * @brief One optional field.
 *
 * @c value holds, by @c type: A char; c int8_t; C uint8_t; s int16_t; S uint16_t;
 * i int32_t; I uint32_t; f float; Z and H std::string; B AuxNumericalArray.
 */
struct AuxData {
    std::string tag;  ///< the two tag letters
    char type = 0;    ///< the type letter
    std::any value;
};

/** One reference sequence; its index in a reference list is the reference id of a record. */
struct RefSeq {
    std::string name;
    uint64_t length = 0;  ///< reference length, carried for the file header
};

/** The header of an alignment file, as far as the BAM packing needs it. */
struct AlignmentFileHeader {
    std::vector<RefSeq> refs;
};

/** What a BAI index needs to know of one record. */
struct BamRecordIndexFileInfo {
    uint64_t ref_length = 0;
    int32_t ref_id = -1;
    int32_t pos = -1;
    uint16_t bin = 0;
    uint16_t flag = 0;

    /** Coordinate order by sorting key: a pos of -1 sorts after every position of its reference. */
    bool operator<(const BamRecordIndexFileInfo& other) const;
};

/**
 * @brief One alignment.
 *
 * Invariant relied on by serialise(): @c seq holds (l_seq + 1) / 2 bytes and @c qual holds
 * @c l_seq bytes (both empty when l_seq is 0), and every AuxNumericalArray holds
 * count × element width bytes.
 */
struct BamRecord {
    int32_t ref_id = -1;          ///< index in the reference list; -1 for none
    int32_t pos = -1;             ///< 0-based leftmost position; -1 for none
    std::string read_name;        ///< QNAME
    uint8_t mapq = 0;             ///< MAPQ
    uint16_t bin = 0;             ///< BAI bin of [pos, pos + ref_length)
    uint16_t flag = 0;            ///< FLAG
    int32_t l_seq = 0;            ///< number of bases; 0 when SEQ is "*"
    int32_t next_ref_id = -1;     ///< reference index of the mate; -1 for none
    int32_t next_pos = -1;        ///< 0-based mate position
    int32_t tlen = 0;             ///< TLEN
    std::vector<uint32_t> cigar;  ///< operations: length << 4 | operation code
    uint64_t ref_length = 0;      ///< reference span of the CIGAR; 1 for the CIGAR "*"
    std::vector<uint8_t> seq;     ///< two 4-bit base codes a byte, first base in the high nibble
    std::vector<uint8_t> qual;    ///< Phred qualities; 0xFF bytes when QUAL is "*"
    std::vector<AuxData> aux;     ///< optional fields, in order
    std::string sam_line;         ///< the record as one SAM line, without terminator

    /**
     * @brief Writes the record as one BAM alignment block into @p out (resized to fit).
     *
     * @return false with @p error set when the record cannot be described by a block: a
     *         read name over 254 characters, more than 65535 CIGAR operations, an optional
     *         field whose tag is shorter than two characters or whose type letter is unknown,
     *         or "Write buffer was not fully used when serialising SAM line".
     * @throws std::bad_any_cast when a field holds another type than its letter names.
     */
    bool serialise(std::vector<char>& out, std::string& error) const;

    /**
     * @brief Reads one BAM alignment block at the cursor and regenerates @c sam_line.
     *
     * The record is replaced only on success; the cursor stays where reading stopped.
     * @return false with @p error: "Reached end of uncompressed BAM buffer unexpectedly while
     *         extracting data: Hit end of buffer while extracting data",
     *         "Invalid auxiliary data type found in alignment record",
     *         "BAM file block length mismatch in file", or
     *         "SAM line generation failed: " and the reason.
     */
    bool deserialise(io::IOBuffer& buffer, const std::vector<RefSeq>& refs, std::string& error);

    /** calculate_sorting_key(ref_id, pos). */
    uint64_t sorting_key() const;

    /** Coordinate order: ref_id as unsigned (so -1 comes last), then pos, then forward strand first. */
    bool operator<(const BamRecord& other) const;
};

/** The index information of @p record. */
BamRecordIndexFileInfo extract_index_file_info(const BamRecord& record);

/** Bytes per element of a B field's @p subtype; 0 for a letter that is not an array subtype. */
inline uint32_t aux_array_element_width(char subtype) {
    switch (subtype) {
        case 'c':
        case 'C':
            return 1;
        case 's':
        case 'S':
            return 2;
        case 'i':
        case 'I':
        case 'f':
            return 4;
        default:
            return 0;
    }
}

/** Whether CIGAR operation @p code (M, D, N, = or X) spans reference bases. */
inline bool cigar_op_consumes_reference(uint32_t code) {
    return code == 0 || code == 2 || code == 3 || code == 7 || code == 8;
}

}  // namespace vorn::bam
