/*
 * Converts a BamRecord to and from the bytes of one BAM alignment block, and orders records and
 * index entries. serialise() first sums the exact block size, using aux_block_bytes() for each
 * optional field, then fills a zeroed buffer of that size, with write_aux() writing the optional
 * fields. deserialise() reads the same layout into a temporary record, using read_text() and
 * read_aux(), derives ref_length from the CIGAR and only then replaces *this. aux_block_bytes(),
 * write_aux() and read_aux() must agree on each type letter, because a written size that differs
 * from the summed one makes serialise() fail.
 */
#include "vorn/bam/bam_record.h"

#include <algorithm>
#include <limits>
#include <stdexcept>

#include "vorn/bam/bam_utils.h"

namespace vorn::bam {

namespace {

// l_read_name is one byte and counts the terminating NUL.
constexpr size_t MAX_READ_NAME_LENGTH = 254;
// n_cigar_op is 16 bits; longer CIGARs must travel in a CG field.
constexpr size_t MAX_CIGAR_OPS = std::numeric_limits<uint16_t>::max();
// block_size, refID, pos, l_read_name … tlen.
constexpr uint64_t FIXED_BLOCK_BYTES = 36;

// Bytes of one optional field in a block: two tag letters, the type letter and the value.
// 0 for a type letter no block can hold.
uint64_t aux_block_bytes(const AuxData& aux) {
    // Each size is 3 header bytes plus the value. For example, 'i' is 3 + 4 = 7, and 'Z' text "ab"
    // is 3 + 2 + 1 NUL = 6, which is size() + 4. 'B' adds a subtype byte and a 4-byte count to its
    // element bytes: 3 + 1 + 4 = 8.
    switch (aux.type) {
        case 'A':
        case 'c':
        case 'C':
            return 4;
        case 's':
        case 'S':
            return 5;
        case 'i':
        case 'I':
        case 'f':
            return 7;
        case 'Z':
        case 'H':
            return std::any_cast<const std::string&>(aux.value).size() + 4;
        case 'B':
            return std::any_cast<const AuxNumericalArray&>(aux.value).bytes.size() + 8;
        default:
            return 0;
    }
}

void write_aux(io::WriteBuffer& out, const AuxData& aux) {
    io::write_bytes(out, aux.tag.data(), 2);
    io::write_value(out, aux.type);
    // Each case casts to the exact C++ type that goes with its letter, so 'c' needs an int8_t; a
    // different stored type makes std::any_cast throw std::bad_any_cast, and serialise() does not
    // catch it.
    switch (aux.type) {
        case 'A':
            io::write_value(out, std::any_cast<char>(aux.value));
            break;
        case 'c':
            io::write_value(out, std::any_cast<int8_t>(aux.value));
            break;
        case 'C':
            io::write_value(out, std::any_cast<uint8_t>(aux.value));
            break;
        case 's':
            io::write_value(out, std::any_cast<int16_t>(aux.value));
            break;
        case 'S':
            io::write_value(out, std::any_cast<uint16_t>(aux.value));
            break;
        case 'i':
            io::write_value(out, std::any_cast<int32_t>(aux.value));
            break;
        case 'I':
            io::write_value(out, std::any_cast<uint32_t>(aux.value));
            break;
        case 'f':
            io::write_value(out, std::any_cast<float>(aux.value));
            break;
        case 'Z':
        case 'H': {
            const auto& text = std::any_cast<const std::string&>(aux.value);
            // The +1 writes the NUL terminator that c_str() supplies, matching the size counted in
            // aux_block_bytes().
            io::write_bytes(out, text.c_str(), text.size() + 1);
            break;
        }
        default: {  // 'B'; serialise() refused every other letter before writing
            const auto& array = std::any_cast<const AuxNumericalArray&>(aux.value);
            io::write_value(out, array.subtype);
            io::write_value(out, array.count);
            io::write_bytes(out, array.bytes.data(), array.bytes.size());
            break;
        }
    }
}

std::string read_text(io::IOBuffer& in) {
    // At least one byte is needed, then the NUL is searched for only among the buffer's remaining
    // bytes.
    io::require_readable(in, 1);
    const char* const start = in.data + in.position;
    const char* const end = in.data + in.size;
    const char* const nul = std::find(start, end, '\0');
    if (nul == end) {
        io::require_readable(in, in.size - in.position + 1);  // throws: no terminator in the buffer
    }
    std::string text(start, nul);
    // The text leaves out the NUL but the position moves past it; for example, remaining bytes
    // "ab\0c" give "ab" and advance the position by 3.
    in.position += text.size() + 1;
    return text;
}

// Reads one optional field; false for a type letter (or array subtype) no block can hold.
bool read_aux(io::IOBuffer& in, AuxData& aux) {
    char tag[2];
    io::read_bytes(in, tag, sizeof(tag));
    aux.tag.assign(tag, sizeof(tag));
    aux.type = io::read_value<char>(in);
    switch (aux.type) {
        case 'A':
            aux.value = io::read_value<char>(in);
            return true;
        case 'c':
            aux.value = io::read_value<int8_t>(in);
            return true;
        case 'C':
            aux.value = io::read_value<uint8_t>(in);
            return true;
        case 's':
            aux.value = io::read_value<int16_t>(in);
            return true;
        case 'S':
            aux.value = io::read_value<uint16_t>(in);
            return true;
        case 'i':
            aux.value = io::read_value<int32_t>(in);
            return true;
        case 'I':
            aux.value = io::read_value<uint32_t>(in);
            return true;
        case 'f':
            aux.value = io::read_value<float>(in);
            return true;
        case 'Z':
        case 'H':
            aux.value = read_text(in);
            return true;
        case 'B': {
            AuxNumericalArray array;
            array.subtype = io::read_value<char>(in);
            array.count = io::read_value<uint32_t>(in);
            const uint32_t width = aux_array_element_width(array.subtype);
            // An unknown array subtype has width 0 and is rejected before any element bytes are
            // read.
            if (width == 0) {
                return false;
            }
            // The byte count is computed in 64 bits so count times width cannot wrap (3 elements
            // of width 4 need 12 bytes), and their presence is checked before the vector is sized.
            const uint64_t length = static_cast<uint64_t>(array.count) * width;
            io::require_readable(in, length);
            array.bytes.resize(length);
            io::read_bytes(in, array.bytes.data(), length);
            aux.value = std::move(array);
            return true;
        }
        default:
            return false;
    }
}

// Each word holds its operation code in the low 4 bits and its length above them; for example,
// 0xA3 is length 10 with code 3 and adds 10 only when that code consumes the reference.
uint64_t cigar_reference_span(const std::vector<uint32_t>& cigar) {
    uint64_t span = 0;
    for (const uint32_t op : cigar) {
        if (cigar_op_consumes_reference(op & 0xF)) {
            span += op >> 4;
        }
    }
    return span;
}

}  // namespace

bool BamRecord::serialise(std::vector<char>& out, std::string& error) const {
    // Checked before anything is sized, because the 8-bit and 16-bit casts below would otherwise
    // silently truncate a longer name or CIGAR.
    if (read_name.size() > MAX_READ_NAME_LENGTH) {
        error = "Read name longer than 254 characters cannot be written to a BAM record";
        return false;
    }
    if (cigar.size() > MAX_CIGAR_OPS) {
        error = "More than 65535 CIGAR operations cannot be written to a BAM record";
        return false;
    }
    // Exact block length: the fixed fields, the name with its NUL, 4 bytes per CIGAR word, and the
    // seq and qual bytes as stored. For example, name "r1", 2 CIGAR ops, 3 seq bytes and 5 qual
    // bytes with no aux give 36 + 3 + 8 + 3 + 5 = 55.
    uint64_t total = FIXED_BLOCK_BYTES + read_name.size() + 1 + 4 * cigar.size() + seq.size() + qual.size();
    for (const AuxData& field : aux) {
        const uint64_t bytes = aux_block_bytes(field);
        if (bytes == 0) {
            error = "Invalid auxiliary data type encountered: " + std::string(1, field.type);
            return false;
        }
        // Only the first two tag characters are written, so a shorter tag is refused and a longer
        // one is cut to two.
        if (field.tag.size() < 2) {
            error = "Invalid auxiliary tag encountered: '" + field.tag + "'";
            return false;
        }
        total += bytes;
    }

    // Failures before this point leave out untouched; from here on, out holds the new block even
    // if the final size check fails.
    out.assign(total, 0);
    io::WriteBuffer block{out.data(), out.size(), 0};
    // block_size excludes its own 4 bytes, so the 55-byte example stores 51.
    io::write_value(block, static_cast<int32_t>(total - 4));
    io::write_value(block, ref_id);
    io::write_value(block, pos);
    // l_read_name counts the NUL, so "r1" stores 3.
    io::write_value(block, static_cast<uint8_t>(read_name.size() + 1));
    io::write_value(block, mapq);
    io::write_value(block, bin);
    io::write_value(block, static_cast<uint16_t>(cigar.size()));
    io::write_value(block, flag);
    io::write_value(block, l_seq);
    io::write_value(block, next_ref_id);
    io::write_value(block, next_pos);
    io::write_value(block, tlen);
    io::write_bytes(block, read_name.c_str(), read_name.size() + 1);
    io::write_bytes(block, cigar.data(), 4 * cigar.size());
    io::write_bytes(block, seq.data(), seq.size());
    io::write_bytes(block, qual.data(), qual.size());
    for (const AuxData& field : aux) {
        write_aux(block, field);
    }
    // This catches a written size that differs from the sum above, such as an aux size rule that
    // has drifted out of step with write_aux().
    if (block.position != total) {
        error = "Write buffer was not fully used when serialising SAM line";
        return false;
    }
    return true;
}

bool BamRecord::deserialise(io::IOBuffer& buffer, const std::vector<RefSeq>& refs, std::string& error) {
    // Fields go into a temporary so a failed parse leaves *this unchanged, although
    // buffer.position still moves past whatever was read.
    BamRecord record;
    try {
        const auto block_size = io::read_value<int32_t>(buffer);
        // block_size counts the bytes after itself, so the block ends that far past the current
        // position; 64-bit arithmetic lets a negative size give an end before the current position
        // instead of wrapping.
        const int64_t block_end = static_cast<int64_t>(buffer.position) + block_size;
        record.ref_id = io::read_value<int32_t>(buffer);
        record.pos = io::read_value<int32_t>(buffer);
        const auto l_read_name = io::read_value<uint8_t>(buffer);
        record.mapq = io::read_value<uint8_t>(buffer);
        record.bin = io::read_value<uint16_t>(buffer);
        const auto n_cigar_op = io::read_value<uint16_t>(buffer);
        record.flag = io::read_value<uint16_t>(buffer);
        record.l_seq = io::read_value<int32_t>(buffer);
        record.next_ref_id = io::read_value<int32_t>(buffer);
        record.next_pos = io::read_value<int32_t>(buffer);
        record.tlen = io::read_value<int32_t>(buffer);

        std::string name(l_read_name, '\0');
        io::read_bytes(buffer, name.data(), name.size());
        // Only the text before the first NUL is kept, so l_read_name 3 holding "r1\0" gives "r1".
        record.read_name = name.substr(0, name.find('\0'));

        record.cigar.resize(n_cigar_op);  // at most 65535 words: no check needed before sizing
        io::read_bytes(buffer, record.cigar.data(), 4 * record.cigar.size());
        record.ref_length = cigar_reference_span(record.cigar);

        // Bases are packed two per byte, so l_seq 5 needs (5+1)/2 = 3 sequence bytes plus 5
        // quality bytes, 8 in all, and all of them are checked for before either vector is sized.
        const auto seq_bytes = static_cast<uint64_t>((static_cast<int64_t>(record.l_seq) + 1) / 2);
        // A negative length never fits.
        io::require_readable(buffer, record.l_seq < 0 ? std::numeric_limits<uint64_t>::max()
                                                      : seq_bytes + static_cast<uint64_t>(record.l_seq));
        record.seq.resize(seq_bytes);
        io::read_bytes(buffer, record.seq.data(), seq_bytes);
        record.qual.resize(static_cast<size_t>(record.l_seq));
        io::read_bytes(buffer, record.qual.data(), record.qual.size());

        // Optional fields are read until the position reaches block_end; a field that runs past
        // the end leaves the position beyond it, which the check below catches.
        while (static_cast<int64_t>(buffer.position) < block_end) {
            AuxData field;
            if (!read_aux(buffer, field)) {
                error = "Invalid auxiliary data type found in alignment record";
                return false;
            }
            record.aux.push_back(std::move(field));
        }
        if (static_cast<int64_t>(buffer.position) != block_end) {
            error = "BAM file block length mismatch in file";
            return false;
        }
    } catch (const std::runtime_error& e) {
        error = std::string("Reached end of uncompressed BAM buffer unexpectedly while extracting data: ") + e.what();
        return false;
    }
    // update_sam_line() reports into error, and its message is then given this prefix; the record
    // replaces *this only if it succeeds.
    if (!util::update_sam_line(refs, record, error)) {
        error = "SAM line generation failed: " + error;
        return false;
    }
    *this = std::move(record);
    return true;
}

uint64_t BamRecord::sorting_key() const {
    return util::calculate_sorting_key(ref_id, pos);
}

bool BamRecord::operator<(const BamRecord& other) const {
    // ref_id is compared as unsigned, so -1 sorts after every real reference id.
    const auto ref = static_cast<uint32_t>(ref_id);
    const auto other_ref = static_cast<uint32_t>(other.ref_id);
    if (ref != other_ref) {
        return ref < other_ref;
    }
    if (pos != other.pos) {
        return pos < other.pos;
    }
    constexpr uint16_t REVERSE_STRAND = 0x10;
    // At equal reference and position, a record without the 0x10 flag comes before one with it,
    // and any other pair compares as not less.
    return (flag & REVERSE_STRAND) == 0 && (other.flag & REVERSE_STRAND) != 0;
}

BamRecordIndexFileInfo extract_index_file_info(const BamRecord& record) {
    // Copies only what an index entry needs: the CIGAR's reference span plus placement, bin and
    // flag.
    return BamRecordIndexFileInfo{record.ref_length, record.ref_id, record.pos, record.bin, record.flag};
}

bool BamRecordIndexFileInfo::operator<(const BamRecordIndexFileInfo& other) const {
    // Entries are ordered by the same key as BamRecord::sorting_key(), ignoring bin and flag, so
    // entries with equal keys compare as equal.
    return util::calculate_sorting_key(ref_id, pos) < util::calculate_sorting_key(other.ref_id, other.pos);
}

}  // namespace vorn::bam
