// The SAM-to-BAM half of bam_utils.h, and sorting keys.

#include "vorn/bam/bam_utils.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <sstream>

namespace vorn::bam::util {

// The explicit length of 4 keeps the trailing 0x01 byte as part of the string.
const std::string BAM_MAGIC_WORD{"BAM\1", 4};
const std::string BAI_MAGIC_WORD{"BAI\1", 4};
const std::string CIGAR_OP_CODES{"MIDNSHP=X"};
const std::string SEQ_CODES{"=ACMGRSVTWYHKDBN"};

namespace {

using CodeMap = std::array<int32_t, 256>;

// A packed CIGAR word keeps 28 bits for the length; longer lengths would wrap.
constexpr long MAX_CIGAR_OP_LENGTH = (1L << 28) - 1;
// n_cigar_op is 16 bits wide; longer CIGARs travel in a CG field behind a placeholder.
constexpr size_t MAX_INLINE_CIGAR_OPS = 65535;

// Maps each byte value to its index in text, and to -1 for any other byte. If a letter repeats,
// its last index wins.
CodeMap fillmap(const std::string& text) {
    CodeMap map;
    map.fill(-1);
    for (size_t i = 0; i < text.size(); ++i) {
        map[static_cast<unsigned char>(text[i])] = static_cast<int32_t>(i);
    }
    return map;
}

const CodeMap& cigar_op_codes_map() {
    static const CodeMap map = fillmap(CIGAR_OP_CODES);
    return map;
}

// Built once on first use; the lambda runs a single time for the program.
const CodeMap& seq_codes_map() {
    // RNA reads carry U where the 4-bit alphabet only has T.
    static const CodeMap map = [] {
        CodeMap codes = fillmap(SEQ_CODES);
        // U gets T's code, 8, so an RNA read reads back with T in place of U.
        codes['U'] = codes['T'];
        return codes;
    }();
    return map;
}

// The unsigned char cast keeps negative chars inside the 0..255 table.
int32_t code_of(const CodeMap& map, char letter) {
    return map[static_cast<unsigned char>(letter)];
}

// SAM positions are 1-based, BAM positions 0-based; wraps instead of overflowing at the int32 edge.
int32_t to_zero_based(int32_t one_based) {
    // Example: 1 gives 0, and SAM's 0 ("unavailable") gives -1.
    return static_cast<int32_t>(static_cast<uint32_t>(one_based) - 1u);
}

// Uses a linear search with exact match, and the first equal name wins. "*" and unknown names give
// -1 unless some reference is literally named "*".
int32_t get_ref_index(const std::vector<RefSeq>& refs, const std::string& name) {
    const auto found = std::find_if(refs.begin(), refs.end(), [&](const RefSeq& ref) { return ref.name == name; });
    return found == refs.end() ? -1 : static_cast<int32_t>(found - refs.begin());
}

// Appends to ops and adds to ref_length without resetting either; callers start them at zero.
// Example: "10M2I5D" adds 15 (M and D only) and pushes 0xA0, 0x21 and 0x52. strtol skips blanks
// and accepts a sign, so "-3M" reaches the length check. The letter is checked first, so "10" at
// the end reports the NUL as a bad op.
bool parse_cigar_ops(const std::string& text, std::vector<uint32_t>& ops, uint64_t& ref_length, std::string& error) {
    const char* const start = text.c_str();
    size_t at = 0;
    while (at < text.size()) {
        char* length_end = nullptr;
        const long length = std::strtol(start + at, &length_end, 10);
        const bool has_digits = length_end != start + at;
        const size_t letter_at = static_cast<size_t>(length_end - start);
        const char letter = start[letter_at];  // the terminating NUL when the text ends here
        const int32_t code = code_of(cigar_op_codes_map(), letter);
        if (code < 0) {
            error = "Invalid cigar op detected: '" + std::string(1, letter) + "'";
            return false;
        }
        // A length of 0 is accepted; only missing digits, negatives and values over 28 bits are
        // rejected.
        if (!has_digits || length < 0 || length > MAX_CIGAR_OP_LENGTH) {
            error = "Invalid cigar length detected: '" + text.substr(at, letter_at + 1 - at) + "'";
            return false;
        }
        if (cigar_op_consumes_reference(static_cast<uint32_t>(code))) {
            ref_length += static_cast<uint64_t>(length);
        }
        ops.push_back(static_cast<uint32_t>(length) << 4 | static_cast<uint32_t>(code));
        at = letter_at + 1;
    }
    return true;
}

// Copies the words in native byte order into a uint32 array. Its count equals the number of
// operations, so holds_cigar_ops and long_cigar_ops read it back unchanged.
AuxData long_cigar_field(const std::vector<uint32_t>& ops) {
    AuxNumericalArray words;
    words.subtype = 'I';
    words.count = static_cast<uint32_t>(ops.size());
    words.bytes.resize(ops.size() * sizeof(uint32_t));
    std::memcpy(words.bytes.data(), ops.data(), words.bytes.size());
    return AuxData{"CG", 'B', words};
}

// "*" stores no operations and sets ref_length 1, so the bin covers one base. For more than 65535
// operations the text placeholder is parsed like any CIGAR. Example: l_seq 150 over 200000
// reference bases gives "150S200000N", whose N span equals the original span. A span above the
// 28-bit limit fails here with a length error. The CG field is pushed before any optional field is
// parsed, so it leads them.
bool pack_cigar_string(const std::string& text, BamRecord& record, uint64_t& ref_length, int32_t l_seq,
                       std::string& error) {
    if (text == "*") {
        ref_length = 1;
        return true;
    }
    ref_length = 0;
    std::vector<uint32_t> ops;
    if (!parse_cigar_ops(text, ops, ref_length, error)) {
        return false;
    }
    if (ops.size() > MAX_INLINE_CIGAR_OPS) {
        const std::string placeholder = std::to_string(l_seq) + "S" + std::to_string(ref_length) + "N";
        std::vector<uint32_t> placeholder_ops;
        uint64_t placeholder_span = 0;
        if (!parse_cigar_ops(placeholder, placeholder_ops, placeholder_span, error)) {
            return false;
        }
        record.aux.push_back(long_cigar_field(ops));
        ops = std::move(placeholder_ops);
    }
    record.cigar = std::move(ops);
    return true;
}

// The BAI bin of [begin, begin + ref_length), in the 32-bit arithmetic of the index format.
uint16_t region_to_bin(int32_t begin, uint64_t ref_length) {
    // end is the last covered base, inclusive. Example: begin 0 and length 1 give end 0, which is
    // equal at shift 14, so the bin is 4681. Begin 16383 and length 2 give end 16384; these differ
    // at shift 14 but match at shift 17, so the bin is 585. When no level matches, the result is
    // the root bin 0.
    const int32_t end = static_cast<int32_t>(static_cast<uint32_t>(begin) + static_cast<uint32_t>(ref_length) - 1u);
    constexpr std::array<std::pair<int, int32_t>, 5> levels{{{14, 4681}, {17, 585}, {20, 73}, {23, 9}, {26, 1}}};
    for (const auto& [shift, first_bin] : levels) {
        if (begin >> shift == end >> shift) {
            return static_cast<uint16_t>(first_bin + (begin >> shift));
        }
    }
    return 0;
}

// "*" sets l_seq 0 and leaves seq and qual empty. Otherwise bytes start at zero and each code is
// ORed in, with even indices in the high nibble; "ACG" packs to 0x12 0x40. A "*" QUAL becomes one
// 0xFF per base. The caller has already made QUAL the same length as SEQ.
bool pack_seq_string(const std::string& seq_text, const std::string& qual_text, BamRecord& record, std::string& error) {
    if (seq_text == "*") {
        record.l_seq = 0;
        return true;
    }
    record.l_seq = static_cast<int32_t>(seq_text.size());
    record.seq.assign((seq_text.size() + 1) / 2, 0);
    for (size_t i = 0; i < seq_text.size(); ++i) {
        const int32_t code = code_of(seq_codes_map(), seq_text[i]);
        if (code < 0) {
            error = "Invalid sequence code detected";
            return false;
        }
        record.seq[i / 2] |= static_cast<uint8_t>(i % 2 == 0 ? code << 4 : code);
    }
    if (qual_text == "*") {
        record.qual.assign(seq_text.size(), 0xFF);
    } else {
        record.qual.resize(qual_text.size());
        std::transform(qual_text.begin(), qual_text.end(), record.qual.begin(),
                       [](char c) { return static_cast<uint8_t>(c - 33); });
    }
    return true;
}

// Range check for the subtypes narrower than int. 'i' always fits, since stoi already limits the
// value to int; 'I' needs only a non-negative value.
bool fits_array_subtype(char subtype, int value) {
    switch (subtype) {
        case 'c':
            return value >= INT8_MIN && value <= INT8_MAX;
        case 'C':
            return value >= 0 && value <= UINT8_MAX;
        case 's':
            return value >= INT16_MIN && value <= INT16_MAX;
        case 'S':
            return value >= 0 && value <= UINT16_MAX;
        case 'I':
            return value >= 0;
        default:
            return true;
    }
}

// The default branch writes 'I'. 'f' never comes here, since parse_aux_array writes floats itself.
void write_array_element(io::WriteBuffer& out, char subtype, int value) {
    switch (subtype) {
        case 'c':
            io::write_value(out, static_cast<int8_t>(value));
            break;
        case 'C':
            io::write_value(out, static_cast<uint8_t>(value));
            break;
        case 's':
            io::write_value(out, static_cast<int16_t>(value));
            break;
        case 'S':
            io::write_value(out, static_cast<uint16_t>(value));
            break;
        case 'i':
            io::write_value(out, static_cast<int32_t>(value));
            break;
        default:
            io::write_value(out, static_cast<uint32_t>(value));
            break;
    }
}

// "<subtype>,<e1>,<e2>,…": one element per comma, each stored in the subtype's width.
bool parse_aux_array(const std::string& value, const std::string& field, AuxNumericalArray& array, std::string& error) {
    // Example: "S,3,7" gives width 2, count 2 and 4 bytes. An empty value or an unknown subtype
    // gives width 0 and is rejected.
    const uint32_t width = value.empty() ? 0 : aux_array_element_width(value[0]);
    // Elements are counted by commas, so anything but a comma after the subtype would
    // bring one element more than the array has room for.
    if (width == 0 || (value.size() > 1 && value[1] != ',')) {
        error = "Invalid aux data detected: " + field;
        return false;
    }
    array.subtype = value[0];
    array.count = static_cast<uint32_t>(std::count(value.begin(), value.end(), ','));
    array.bytes.assign(static_cast<size_t>(array.count) * width, 0);
    // "C" alone is an empty array. "C," has count 1 with an empty element, and stoi then throws
    // std::invalid_argument.
    if (array.count == 0) {
        return true;
    }
    io::WriteBuffer out{array.bytes.data(), array.bytes.size(), 0};
    for (size_t start = 2;;) {
        const size_t comma = value.find(',', start);
        // With npos as the length, substr takes the rest of the value, which is the last element.
        const std::string element = value.substr(start, comma == std::string::npos ? comma : comma - start);
        if (array.subtype == 'f') {
            io::write_value(out, std::stof(element));
        } else {
            const int number = std::stoi(element);
            if (!fits_array_subtype(array.subtype, number)) {
                error = "Out-of-range aux array value detected: " + field;
                return false;
            }
            write_array_element(out, array.subtype, number);
        }
        if (comma == std::string::npos) {
            return true;
        }
        start = comma + 1;
    }
}

// CG carries the CIGAR behind a placeholder (minimap2 -L writes it so): uint32 words of
// known operations, or the record would pack into a block that reads back as no alignment.
bool holds_cigar_ops(const AuxNumericalArray& array) {
    // Only each word's operation code is checked; lengths may take any 28-bit value.
    if (array.subtype != 'I') {
        return false;
    }
    for (uint32_t i = 0; i < array.count; ++i) {
        uint32_t word = 0;
        std::memcpy(&word, array.bytes.data() + i * sizeof(word), sizeof(word));
        if ((word & 0xF) >= CIGAR_OP_CODES.size()) {
            return false;
        }
    }
    return true;
}

bool parse_aux_field(const std::string& field, BamRecord& record, std::string& error) {
    // The shortest accepted field is "XX:T:", 5 characters. A value may be empty for types that
    // accept one.
    if (field.size() < 5 || field[2] != ':' || field[4] != ':') {
        error = "Invalid aux data detected: " + field;
        return false;
    }
    AuxData aux{field.substr(0, 2), field[3], {}};
    const std::string value = field.substr(5);
    // Only A, i, f, Z, H and B are accepted from text. Narrower integer letters arrive only from
    // BAM blocks.
    switch (aux.type) {
        case 'A':
            // An empty A value is stored as NUL.
            aux.value = value.empty() ? '\0' : value[0];
            break;
        case 'i':
            aux.value = static_cast<int32_t>(std::stoi(value));
            break;
        case 'f':
            aux.value = std::stof(value);
            break;
        case 'Z':
        case 'H':
            aux.value = value;
            break;
        case 'B': {
            AuxNumericalArray array;
            if (!parse_aux_array(value, field, array, error)) {
                return false;
            }
            if (aux.tag == "CG" && !holds_cigar_ops(array)) {
                error = "Invalid aux data detected: " + field;
                return false;
            }
            aux.value = std::move(array);
            break;
        }
        default:
            error = "Invalid auxiliary data type) '" + std::string(1, aux.type) + "' found in alignment record";
            return false;
    }
    record.aux.push_back(std::move(aux));
    return true;
}

}  // namespace

// Example: ref_id 1 and pos 100 give 0x0000000100000064. A pos of -1 sign-extends to all 64 bits,
// so the key is all ones whatever the ref_id. A ref_id of -1 fills the upper half.
uint64_t calculate_sorting_key(int32_t ref_id, int32_t pos) {
    return static_cast<uint64_t>(static_cast<uint32_t>(ref_id)) << 32 |
           static_cast<uint64_t>(static_cast<int64_t>(pos));
}

bool parse_sam_line_to_bam_record(const std::string& sam_line, BamRecord& record, const std::vector<RefSeq>& refs,
                                  std::string& error) {
    // SAM text holds no NUL. BAM ends the read name and text fields at one, so such a line
    // would pack into a block that reads back as another record, or not at all.
    if (sam_line.find('\0') != std::string::npos) {
        error = "Malformed SAM line detected";
        return false;
    }
    // Extraction splits on any whitespace, so spaces inside a column also separate items.
    std::istringstream in(sam_line);
    std::string qname, rname, cigar, rnext, seq, qual;
    uint16_t flag = 0;
    int32_t pos = 0, mapq = -1, pnext = 0, tlen = 0;
    // Formatted extraction: an item that cannot be read leaves every later one empty.
    in >> qname >> flag >> rname >> pos >> mapq >> cigar >> rnext >> pnext >> tlen >> seq >> qual;
    if (qname.empty() || rname.empty() || cigar.empty() || rnext.empty() || seq.empty() || qual.empty() ||
        (qual != "*" && seq.size() != qual.size())) {
        error = "Malformed SAM line detected";
        return false;
    }
    record.read_name = qname;
    record.flag = flag;
    record.pos = to_zero_based(pos);
    record.next_pos = to_zero_based(pnext);
    // Narrowed modulo 256.
    record.mapq = static_cast<uint8_t>(mapq);
    record.tlen = tlen;

    if (!pack_cigar_string(cigar, record, record.ref_length, static_cast<int32_t>(seq.size()), error)) {
        return false;
    }
    // Must follow pack_cigar_string, which sets ref_length, and to_zero_based, since the bin is
    // taken over 0-based [pos, pos + ref_length).
    record.bin = region_to_bin(record.pos, record.ref_length);

    record.ref_id = get_ref_index(refs, rname);
    // "=" is resolved to RNAME's name before the lookup, so both ids come from the same search.
    record.next_ref_id = get_ref_index(refs, rnext == "=" ? rname : rnext);

    if (!pack_seq_string(seq, qual, record, error)) {
        return false;
    }

    // End of stream right after QUAL means there are no optional fields. Otherwise the single TAB
    // after QUAL is dropped so the first getline starts at a field.
    if (!in.eof()) {
        if (in.peek() == '\t') {
            in.get();
        }
        // Every piece after QUAL is a field, an empty last one included (a trailing TAB).
        std::string field;
        while (!in.eof()) {
            std::getline(in, field, '\t');
            if (!parse_aux_field(field, record, error)) {
                return false;
            }
        }
    }
    // Keeps the input text as given instead of regenerating it.
    record.sam_line = sam_line;
    return true;
}

// Reads only the first four columns, so it is cheaper than a full parse. A POS that fails to read
// becomes 0, which gives -1 and thus the all-ones key. RNAME "*" or an unknown name gives ref -1,
// which sorts last.
bool parse_sam_line_get_sorting_key(const std::string& sam_line, uint64_t& key, const std::vector<RefSeq>& refs,
                                    std::string& error) {
    std::istringstream in(sam_line);
    std::string qname, rname;
    uint16_t flag = 0;
    int32_t pos = 0;
    in >> qname >> flag >> rname >> pos;
    if (qname.empty() || rname.empty()) {
        error = "Malformed SAM line detected";
        return false;
    }
    key = calculate_sorting_key(get_ref_index(refs, rname), to_zero_based(pos));
    return true;
}

}  // namespace vorn::bam::util
