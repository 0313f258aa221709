// The BAM-to-SAM half of bam_utils.h: regenerating a record's SAM line.

#include <algorithm>
#include <cstdio>

#include "vorn/bam/bam_utils.h"

namespace vorn::bam::util {

namespace {

// Operation code of S, the index of 'S' in CIGAR_OP_CODES. A record whose first operation is S and
// covers at least l_seq bases is taken for the long-CIGAR placeholder written by
// pack_cigar_string.
constexpr uint32_t SOFT_CLIP_CODE = 4;

// Each packed word gives its upper 28 bits as the length and its low 4 bits as an index into
// CIGAR_OP_CODES, so 0x54 becomes "5S". An empty list gives "*" with placeholder false. On an
// unknown code, text stays untouched.
bool unpack_cigar_string(const std::vector<uint32_t>& ops, std::string& text, int32_t l_seq, bool& placeholder,
                         std::string& error) {
    placeholder = false;
    if (ops.empty()) {
        text = "*";
        return true;
    }
    std::string unpacked;
    for (const uint32_t op : ops) {
        const uint32_t code = op & 0xF;
        if (code >= CIGAR_OP_CODES.size()) {
            error = "Invalid cigar op code detected: " + std::to_string(code);
            return false;
        }
        unpacked += std::to_string(op >> 4);
        unpacked += CIGAR_OP_CODES[code];
    }
    // The cast to int64 keeps the comparison signed. Example: l_seq 150 and a first op "150S" give
    // true, while "20S" gives false. With l_seq 0, any leading S qualifies.
    placeholder = (ops.front() & 0xF) == SOFT_CLIP_CODE && static_cast<int64_t>(ops.front() >> 4) >= l_seq;
    text = std::move(unpacked);
    return true;
}

// Reads the CG bytes back as native uint32 words. require_readable throws std::runtime_error
// before the vector is sized when there are fewer than count × 4 bytes.
std::vector<uint32_t> long_cigar_ops(const AuxNumericalArray& words) {
    io::IOBuffer in{words.bytes.data(), words.bytes.size(), 0};
    io::require_readable(in, static_cast<uint64_t>(words.count) * sizeof(uint32_t));
    std::vector<uint32_t> ops(words.count);
    io::read_bytes(in, ops.data(), ops.size() * sizeof(uint32_t));
    return ops;
}

// -1 maps to "*". Any other index outside refs returns false and leaves the caller's error text as
// it was.
bool reference_name(const std::vector<RefSeq>& refs, int32_t index, std::string& name) {
    if (index == -1) {
        name = "*";
        return true;
    }
    if (index < 0 || static_cast<size_t>(index) >= refs.size()) {
        return false;
    }
    name = refs[static_cast<size_t>(index)].name;
    return true;
}

// Example: 2.0f prints as "2.000000" and is stripped to "2.", and 0.25f gives "0.25". Only zeros
// are removed, so the decimal point always stays.
std::string float_to_stripped_string(float value) {
    char text[64];  // "%f" of the largest float takes 46 characters
    std::snprintf(text, sizeof(text), "%f", static_cast<double>(value));
    std::string stripped(text);
    while (!stripped.empty() && stripped.back() == '0') {
        stripped.pop_back();
    }
    return stripped;
}

// Every element is preceded by a comma so the result follows the subtype letter directly, e.g. S
// holding 3 and 7 gives ",3,7". read_value throws once the bytes run out.
std::string array_elements_text(const AuxNumericalArray& array) {
    io::IOBuffer in{array.bytes.data(), array.bytes.size(), 0};
    std::string text;
    for (uint32_t i = 0; i < array.count; ++i) {
        text += ',';
        switch (array.subtype) {
            case 'c':
                text += std::to_string(io::read_value<int8_t>(in));
                break;
            case 'C':
                text += std::to_string(io::read_value<uint8_t>(in));
                break;
            case 's':
                text += std::to_string(io::read_value<int16_t>(in));
                break;
            case 'S':
                text += std::to_string(io::read_value<uint16_t>(in));
                break;
            case 'i':
                text += std::to_string(io::read_value<int32_t>(in));
                break;
            case 'I':
                text += std::to_string(io::read_value<uint32_t>(in));
                break;
            case 'f':
                text += float_to_stripped_string(io::read_value<float>(in));
                break;
            default:
                break;
        }
    }
    return text;
}

// Every integer width comes out as SAM's single "i" type. Text is appended only after the switch
// succeeds, so an unknown type leaves line unchanged.
bool append_aux_text(const AuxData& aux, std::string& line, std::string& error) {
    std::string text;
    switch (aux.type) {
        case 'A':
            text = std::string("A:") + std::any_cast<char>(aux.value);
            break;
        case 'c':
            text = "i:" + std::to_string(std::any_cast<int8_t>(aux.value));
            break;
        case 'C':
            text = "i:" + std::to_string(std::any_cast<uint8_t>(aux.value));
            break;
        case 's':
            text = "i:" + std::to_string(std::any_cast<int16_t>(aux.value));
            break;
        case 'S':
            text = "i:" + std::to_string(std::any_cast<uint16_t>(aux.value));
            break;
        case 'i':
            text = "i:" + std::to_string(std::any_cast<int32_t>(aux.value));
            break;
        case 'I':
            text = "i:" + std::to_string(std::any_cast<uint32_t>(aux.value));
            break;
        case 'f':
            text = "f:" + float_to_stripped_string(std::any_cast<float>(aux.value));
            break;
        case 'Z':
        case 'H':
            text = std::string(1, aux.type) + ":" + std::any_cast<const std::string&>(aux.value);
            break;
        case 'B': {
            const auto& array = std::any_cast<const AuxNumericalArray&>(aux.value);
            text = std::string("B:") + array.subtype + array_elements_text(array);
            break;
        }
        default:
            error = "Invalid auxiliary data type encountered: " + std::string(1, aux.type);
            return false;
    }
    line += aux.tag + ":" + text + "\t";
    return true;
}

// The high nibble comes first. Example: l_seq 3 with bytes 0x12 0x40 gives SEQ_CODES[1], [2] and
// [4], which is "ACG". The last byte's low nibble is not read for an odd length.
std::string sequence_text(const BamRecord& record) {
    if (record.l_seq <= 0) {
        return "*";
    }
    io::IOBuffer in{reinterpret_cast<const char*>(record.seq.data()), record.seq.size(), 0};
    std::string text;
    for (int32_t i = 0; i < record.l_seq / 2; ++i) {
        const auto codes = io::read_value<uint8_t>(in);
        text += SEQ_CODES[codes >> 4];
        text += SEQ_CODES[codes & 0xF];
    }
    if (record.l_seq % 2 != 0) {
        text += SEQ_CODES[io::read_value<uint8_t>(in) >> 4];
    }
    return text;
}

// require_readable runs before front(), so qual is known to hold l_seq bytes. Only the first byte
// is tested for 0xFF. Each quality is shifted by 33 into printable Phred+33.
std::string quality_text(const BamRecord& record) {
    if (record.l_seq <= 0) {
        return "*";
    }
    io::IOBuffer in{reinterpret_cast<const char*>(record.qual.data()), record.qual.size(), 0};
    io::require_readable(in, static_cast<uint64_t>(record.l_seq));
    if (record.qual.front() == 0xFF) {
        return "*";
    }
    std::string text(static_cast<size_t>(record.l_seq), '\0');
    std::transform(record.qual.begin(), record.qual.begin() + record.l_seq, text.begin(),
                   [](uint8_t q) { return static_cast<char>(q + 33); });
    return text;
}

}  // namespace

// The CIGAR text is built first and may be replaced from CG, then the names and columns, then the
// fields. sam_line is assigned only at the very end, so every failure leaves it unchanged.
bool update_sam_line(const std::vector<RefSeq>& refs, BamRecord& record, std::string& error) {
    std::string cigar_text;
    bool placeholder = false;
    if (!unpack_cigar_string(record.cigar, cigar_text, record.l_seq, placeholder, error)) {
        return false;
    }
    const AuxData* long_cigar = nullptr;
    if (placeholder) {
        // Only uint32 words can hold CIGAR operations; a CG array of another subtype is an
        // ordinary field and the CIGAR stays as it is.
        const auto found = std::find_if(record.aux.begin(), record.aux.end(), [](const AuxData& aux) {
            return aux.tag == "CG" && aux.type == 'B' &&
                   std::any_cast<const AuxNumericalArray&>(aux.value).subtype == 'I';
        });
        if (found != record.aux.end()) {
            // Remembered by address so this one CG field is left out of the optional fields below;
            // any other CG fields are still written.
            long_cigar = &*found;
            bool nested_placeholder = false;
            const auto ops = long_cigar_ops(std::any_cast<const AuxNumericalArray&>(found->value));
            // The CG words replace the placeholder text once; the nested placeholder flag is not
            // consulted.
            if (!unpack_cigar_string(ops, cigar_text, 0, nested_placeholder, error)) {
                return false;
            }
        }
    }

    std::string rnext, rname;
    if (!reference_name(refs, record.next_ref_id, rnext) || !reference_name(refs, record.ref_id, rname)) {
        return false;
    }
    // "=" is used only when both name the same real reference; two "*" stay "*".
    if (rnext != "*" && rnext == rname) {
        rnext = "=";
    }

    // TLEN goes out as stored: a constant 0 would drop the template length of paired reads.
    std::string line;
    // Positions are widened to int64 before adding 1, so a stored -1 prints as 0 and no int32
    // overflow happens. Each of the 11 mandatory columns is followed by a TAB.
    for (const std::string& column :
         {record.read_name, std::to_string(record.flag), rname, std::to_string(static_cast<int64_t>(record.pos) + 1),
          std::to_string(record.mapq), cigar_text, rnext, std::to_string(static_cast<int64_t>(record.next_pos) + 1),
          std::to_string(record.tlen), sequence_text(record), quality_text(record)}) {
        line += column;
        line += '\t';
    }
    for (const AuxData& aux : record.aux) {
        if (&aux != long_cigar && !append_aux_text(aux, line, error)) {
            return false;
        }
    }
    // Removes the last TAB. There is always one, since the 11 columns are written unconditionally.
    line.pop_back();
    record.sam_line = std::move(line);
    return true;
}

}  // namespace vorn::bam::util
