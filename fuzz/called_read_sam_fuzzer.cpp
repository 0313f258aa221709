// SAM and BED text of called reads as a caller gets it: the input is the
// server's replies to the read exchange (as for called_read_fuzzer), and
// every read that comes out is rendered as an application renders it.
//
// Whatever the replies hold: rendering a read either fails with the
// documented exceptions or gives lines without line breaks; a read without
// alignments gives one unmapped record whose eleven fields are followed only
// by SAM tags, so that no text of the read forged a field or a record.

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "interfaces/read_alignment.h"
#include "scripted_exchange.h"

namespace {

using interfaces::ReadAlignmentHelper;

// The threshold byte of the 5 % an application asks for.
constexpr uint8_t THRESHOLD = 12;
const char* const UNMAPPED_FIELDS[] = {"4", "*", "0", "0", "*", "*", "0", "0"};

std::vector<std::string> fields_of(const std::string& line) {
    std::vector<std::string> fields(1);
    for (const char character : line) {
        if (character == '\t') {
            fields.emplace_back();
        } else {
            fields.back() += character;
        }
    }
    return fields;
}

// "XY:T:...": a two-character tag name and a type letter.
bool is_tag(const std::string& field) {
    return field.size() >= 5 && std::isalpha(static_cast<unsigned char>(field[0])) &&
           std::isalnum(static_cast<unsigned char>(field[1])) && field[2] == ':' &&
           std::string("AifZHB").find(field[3]) != std::string::npos && field[4] == ':';
}

bool has_line_break(const std::string& text) {
    return text.find_first_of("\n\r") != std::string::npos;
}

void require_unmapped_record(const std::string& line) {
    const std::vector<std::string> fields = fields_of(line);
    fuzz::require(fields.size() >= 11, "an unmapped record has eleven fields", line);
    for (size_t i = 0; i < std::size(UNMAPPED_FIELDS); ++i) {
        fuzz::require(fields[i + 1] == UNMAPPED_FIELDS[i], "an unmapped record's fixed fields are in place", line);
    }
    for (size_t i = 11; i < fields.size(); ++i) {
        fuzz::require(is_tag(fields[i]), "only tags follow the mandatory fields", line);
    }
}

void render(const interfaces::ReadHolder& read) {
    const bool with_moves = read.datasets.count(dataset::movement) != 0;
    std::vector<ReadAlignmentHelper::AlignmentSamLine> lines;
    try {
        lines = ReadAlignmentHelper::extract_sam_and_bed_lines_from_read_holder(read, THRESHOLD, with_moves);
    } catch (const std::runtime_error&) {
        return;
    } catch (const std::out_of_range&) {
        return;
    }
    fuzz::require(!lines.empty(), "a rendered read has a line");
    for (const auto& line : lines) {
        fuzz::require(!has_line_break(line.sam_line), "a SAM line holds no line break", line.sam_line);
        for (const auto& bed_line : line.bed_lines) {
            fuzz::require(!has_line_break(bed_line), "a BED line holds no line break", bed_line);
        }
    }
    if (!ReadAlignmentHelper::read_holder_contains_alignment_data(read)) {
        fuzz::require(lines.size() == 1, "a read without alignments is one record");
        require_unmapped_record(lines.front().sam_line);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    trellan::ReadBuffer buffer;
    fuzz::run_exchange(buffer, data, size);
    for (const auto& read : fuzz::take_each_read_once(buffer)) {
        render(*read);
    }
    return 0;
}
