// The SAM and BED lines of a read; the table and summary keys are in read_alignment.cpp.
#include <algorithm>
#include <cmath>
#include <sstream>
#include <stdexcept>

#include <boost/filesystem/path.hpp>

#include "interfaces/bam_file_tags.h"
#include "interfaces/read_alignment.h"
#include "vorn/bam/base_mod_tags.h"
#include "vorn/bam/sam_line_utils.h"

namespace interfaces {

namespace {

using vorn::data_wrappers::v2::DataSetData;
using vorn::data_wrappers::v2::DataSetType;
using vorn::data_wrappers::v2::Metadata;
using vorn::data_wrappers::v2::VecView;
namespace tags = bam_file_tags;

// A SAM record has 11 mandatory fields.
constexpr ptrdiff_t MIN_SAM_LINE_TABS = 10;
// The reference name a SAM record gives an unmapped read; a first alignment line naming it is
// replaced by one unmapped record built from the read itself.
constexpr char UNMAPPED_REFERENCE[] = "*";

// Returns a reference into the metadata, valid as long as that entry is. `extract` fails both for
// an absent key and for a value of another type, so both cases throw the same "Key '<key>' not
// found." error.
template <typename T>
const T& required_value(const Metadata& metadata, const std::string& key) {
    T* value = nullptr;
    if (!metadata.extract(key, value)) {
        throw std::out_of_range("Key '" + key + "' not found.");
    }
    return *value;
}

// The string under key, or the fallback when it is absent or of another type.
std::string optional_string(const Metadata& metadata, const std::string& key, const std::string& fallback = "") {
    std::string* value = nullptr;
    return metadata.extract(key, value) ? *value : fallback;
}

// Gives null rather than throwing for an absent data set, so callers can add optional tags with an
// if-initialiser.
const DataSetData* find_data_set(const ReadHolder& read, dataset id) {
    const auto found = read.datasets.find(id);
    return found == read.datasets.end() ? nullptr : &found->second;
}

// A data set that exists but is not an owned string with text throws here, with a message that
// does not name the data set.
const std::string& owned_string(const DataSetData& data_set) {
    if (data_set.type != DataSetType::owned_string || data_set.text == nullptr) {
        throw std::runtime_error("Data does not view string data.");
    }
    return *data_set.text;
}

// An absent data set gives an error naming the read. That needs "read_id" as a string; without it
// the std::out_of_range from required_value is thrown instead.
const std::string& required_text_data_set(const ReadHolder& read, dataset id, const char* what) {
    const DataSetData* data_set = find_data_set(read, id);
    if (data_set == nullptr) {
        throw std::runtime_error("Read " + required_value<std::string>(read.metadata, "read_id") +
                                 " does not contain a " + what + "! Cannot generate SAM line.");
    }
    return owned_string(*data_set);
}

const std::string& read_sequence(const ReadHolder& read) {
    return required_text_data_set(read, dataset::sequence, "sequence");
}

// Presents the data set's `count` bytes in the form that the modbase and move-table generators
// take.
VecView<const uint8_t> byte_array_view(const DataSetData& data_set) {
    return VecView<const uint8_t>(data_set.get_array<uint8_t>(), data_set.count, 1);
}

// Text this code writes into one field of a SAM line. The read's fields come
// from the caller and the server, and a tab or line break in one would add
// fields or a record of their choosing.
const std::string& sam_field(const std::string& text, const char* name) {
    // Returns the same reference it was given, so a value can be checked inline where it is
    // written. For example, a strand_id of "a\tb" throws and produces no line.
    if (text.find_first_of("\t\n\r") != std::string::npos) {
        throw std::runtime_error(std::string("Cannot write ") + name +
                                 " into a SAM line: it holds a tab or line break.");
    }
    return text;
}

// A stored SAM or BED line of the server's, which the lines' readers split at
// line breaks: "\n" already ends it, a "\r" would start another.
std::string stored_line(std::string line, const char* name) {
    // "\n" cannot appear here because LineReader already split the text at it; only a carriage
    // return is rejected.
    if (line.find('\r') != std::string::npos) {
        throw std::runtime_error(std::string("Cannot write ") + name + ": a line holds a carriage return.");
    }
    return line;
}

// Cuts a text into "\n"-separated pieces; a used-up text keeps giving empty pieces.
class LineReader {
public:
    // Keeps a reference, so the text must outlive the reader; the caller's sam_text and bed_text
    // are locals that do.
    explicit LineReader(const std::string& text) : m_text(text) {}

    std::string next() {
        if (m_position >= m_text.size()) {
            return std::string();
        }
        // `find` gives npos when no separator is left, and the min clamps it so the last piece
        // runs to the end. For "a\nb": "a" (end 1), then "b" (end 3), then "".
        const size_t end = std::min(m_text.find('\n', m_position), m_text.size());
        std::string piece = m_text.substr(m_position, end - m_position);
        // Skips the separator. After the last piece the position reaches or passes the size, and
        // every later call returns "". For example, "a\n" gives "a" and then "".
        m_position = end + 1;
        return piece;
    }

private:
    const std::string& m_text;
    size_t m_position = 0;
};

// RNAME is the third field, between the second and third tabs; the caller has checked for at least
// 10 tabs, so both finds succeed. For example, "r1\t0\tchr1\t100..." has tabs at 2, 4 and 9, which
// gives substr(5, 4) = "chr1".
std::string reference_name(const std::string& sam_line) {
    const size_t second_tab = sam_line.find('\t', sam_line.find('\t') + 1);
    const size_t third_tab = sam_line.find('\t', second_tab + 1);
    return sam_line.substr(second_tab + 1, third_tab - second_tab - 1);
}

// strand_id is required even for a duplex read. A read is treated as duplex when "duplex_strand_1"
// exists with any type; its name is then "<strand 1>;<strand 2>", and both must be strings.
std::string unmapped_read_name(const Metadata& metadata) {
    const std::string& strand_id = required_value<std::string>(metadata, "strand_id");
    if (!metadata.exists("duplex_strand_1")) {
        return sam_field(strand_id, "strand_id");
    }
    const std::string& second = sam_field(required_value<std::string>(metadata, "duplex_strand_2"), "duplex_strand_2");
    return sam_field(required_value<std::string>(metadata, "duplex_strand_1"), "duplex_strand_1") + ";" + second;
}

// The qualities and sequence must be present as strings with no tab or line break.
// make_unmapped_sam_line reports failure through its return value and error text, which is
// rethrown.
std::string unmapped_sam_line(const ReadHolder& read) {
    const std::string name = unmapped_read_name(read.metadata);
    const std::string& qualities = sam_field(required_text_data_set(read, dataset::qstring, "qstring"), "qstring");
    const std::string& sequence = sam_field(read_sequence(read), "sequence");
    std::string line;
    std::string error;
    if (!vorn::bam::util::make_unmapped_sam_line(line, name, sequence, qualities, error)) {
        throw std::runtime_error("make_unmapped_sam_line failed: " + error);
    }
    return line;
}

// The alphabet and context default to empty when they are absent. The sequence is required, and
// the threshold is passed through unchanged.
std::string base_mod_tags(const ReadHolder& read, const DataSetData& probabilities, uint8_t threshold) {
    const std::string alphabet = optional_string(read.metadata, "base_mod_alphabet");
    const std::string context = optional_string(read.metadata, "base_mod_context");
    const VecView<const uint8_t> view = byte_array_view(probabilities);
    std::string text;
    std::string error;
    if (!vorn::bam::util::generate_modbase_string(text, read_sequence(read), alphabet, context, view, threshold,
                                                  error)) {
        throw std::runtime_error("generate_modbase_string failed: " + error);
    }
    return text;
}

std::string move_table_tag(const ReadHolder& read, const DataSetData& moves) {
    const VecView<const uint8_t> view = byte_array_view(moves);
    // model_stride is required whenever the movement data set exists and moves are wanted, even if
    // the table then yields no tag. Only its low byte is kept: 5 stays 5, and 200 (0xC8) becomes
    // -56.
    const uint64_t model_stride = required_value<uint64_t>(read.metadata, "model_stride");
    // The tag stores the stride as a signed byte.
    const auto stride = static_cast<int8_t>(static_cast<uint8_t>(model_stride & 0xFF));
    std::string text;
    std::string error;
    // Every false return is handled alike: the empty text makes append_tag add nothing.
    if (!vorn::bam::util::generate_move_table_string(text, view, stride, error)) {
        return std::string();  // an empty move table just leaves the tag out
    }
    return text;
}

// Returns 1 when "duplex_strand_1" is a non-empty string, -1 when "is_duplex_parent" is a bool set
// to true, and 0 otherwise. A non-string duplex_strand_1 counts as absent here.
int duplex_status(const Metadata& metadata) {
    if (!optional_string(metadata, "duplex_strand_1").empty()) {
        return 1;
    }
    bool* is_parent = nullptr;
    return metadata.extract("is_duplex_parent", is_parent) && *is_parent ? -1 : 0;
}

// Each tag is followed by a tab except the duplex tag, which is always last. The text is therefore
// never empty and never ends in a tab. Each `exists` check tests only presence, so a value of the
// wrong type throws.
std::string get_read_field_tags(const ReadHolder& read) {
    const Metadata& metadata = read.metadata;
    std::ostringstream text;
    if (metadata.exists("mean_qscore")) {
        // Rounds to the nearest integer, halves away from zero, so 9.5 is written as "10".
        const double rounded = std::round(required_value<float>(metadata, "mean_qscore"));
        text << tags::QSCORE_TAG << rounded << '\t';
    }
    if (metadata.exists("mux")) {
        text << tags::MUX_TAG << required_value<uint32_t>(metadata, "mux") << '\t';
    }
    if (metadata.exists("channel")) {
        text << tags::CHANNEL_TAG << required_value<int32_t>(metadata, "channel") << '\t';
    }
    if (metadata.exists("read_number")) {
        text << tags::READ_NUMBER_TAG << required_value<uint32_t>(metadata, "read_number") << '\t';
    }
    if (metadata.exists("time_stamp")) {
        text << tags::READ_START_TIME_TAG
             << sam_field(required_value<std::string>(metadata, "time_stamp"), "time_stamp") << '\t';
    }
    const std::string filename = optional_string(metadata, "filename");
    if (!filename.empty()) {
        // Only the last path component is written, so "/a/b/reads.dat" gives "reads.dat".
        text << tags::SOURCE_FILE_TAG << sam_field(boost::filesystem::path(filename).filename().string(), "filename")
             << '\t';
    }
    if (metadata.exists("duration")) {
        text << tags::NUM_SAMPLES_TAG << required_value<uint64_t>(metadata, "duration") << '\t';
    }
    if (metadata.exists("trimmed_samples")) {
        text << tags::TRIMMED_SAMPLES_TAG << required_value<uint64_t>(metadata, "trimmed_samples") << '\t';
    }
    // Both scaling values must be present. The version text defaults to "med_mad" when absent.
    if (metadata.exists("scaling_median") && metadata.exists("scaling_med_abs_dev")) {
        const std::string version =
                sam_field(optional_string(metadata, "scaling_version", "med_mad"), "scaling_version");
        text << tags::SCALING_MEDIAN_TAG << static_cast<double>(required_value<float>(metadata, "scaling_median"))
             << '\t' << tags::SCALING_DISPERSION_TAG
             << static_cast<double>(required_value<float>(metadata, "scaling_med_abs_dev")) << '\t'
             << tags::SCALING_VERSION_TAG << version << '\t';
    }
    // Divides the duration by the sampling rate in float arithmetic; for example, 4000 and 4000.0
    // give 1 second.
    if (metadata.exists("duration") && metadata.exists("sampling_rate")) {
        const auto duration = static_cast<float>(required_value<uint64_t>(metadata, "duration"));
        const float seconds = duration / required_value<float>(metadata, "sampling_rate");
        text << tags::DURATION_SECONDS_TAG << static_cast<double>(seconds) << '\t';
    }
    const std::string read_id = optional_string(metadata, "read_id");
    // Both strings default to empty, so a read with neither gets no parent tag, and neither does
    // one whose read_id equals its strand_id.
    if (optional_string(metadata, "strand_id") != read_id) {
        text << tags::PARENT_READ_TAG << sam_field(read_id, "read_id") << '\t';
    }
    text << tags::DUPLEX_TAG << duplex_status(metadata);
    return text.str();
}

// Skips empty tags so the line never gets a stray tab.
void append_tag(std::string& line, const std::string& tag) {
    if (!tag.empty()) {
        line += '\t';
        line += tag;
    }
}

}  // namespace

std::vector<ReadAlignmentHelper::AlignmentSamLine>
ReadAlignmentHelper::extract_alignment_sam_and_bed_lines_from_read_holder(const ReadHolder& read) {
    std::vector<AlignmentSamLine> lines;
    if (!read_holder_contains_alignment_data(read)) {
        return lines;
    }
    const auto table = create_alignment_table_from_read_holder(read);
    const auto bed_hits = table.view_field<int>("BedHits");
    const std::string sam_text = optional_string(read.metadata, "alignment_sam_record");
    const std::string bed_text = optional_string(read.metadata, "alignment_bed_lines");
    LineReader sam_lines(sam_text);
    LineReader bed_lines(bed_text);
    // The number of lines comes from the table's rows. Extra text lines are ignored, and missing
    // ones read as empty.
    for (uint64_t row = 0; row < table.num_rows; ++row) {
        AlignmentSamLine line;
        line.sam_line = stored_line(sam_lines.next(), "alignment_sam_record");
        for (int hit = 0; hit < bed_hits[row]; ++hit) {
            line.bed_lines.push_back(stored_line(bed_lines.next(), "alignment_bed_lines"));
        }
        lines.push_back(std::move(line));
    }
    return lines;
}

std::vector<ReadAlignmentHelper::AlignmentSamLine> ReadAlignmentHelper::extract_sam_and_bed_lines_from_read_holder(
        const ReadHolder& read, uint8_t threshold, bool with_moves) {
    std::vector<AlignmentSamLine> lines = extract_alignment_sam_and_bed_lines_from_read_holder(read);
    if (!lines.empty()) {
        const std::string& first = lines.front().sam_line;
        // Only the first line is checked for the 11 mandatory fields; an empty stored line fails
        // here.
        if (std::count(first.begin(), first.end(), '\t') < MIN_SAM_LINE_TABS) {
            throw std::runtime_error("Malformed alignment SAM line: \n" + first);
        }
        // An unmapped first alignment discards every row, including its BED lines.
        if (reference_name(first) == UNMAPPED_REFERENCE) {
            lines.clear();
        }
    }
    if (lines.empty()) {
        // The unmapped record carries no BED lines.
        lines.push_back(AlignmentSamLine{unmapped_sam_line(read), {}});
    }
    // Tags go only on the first line, in this order: base modifications, moves, then read fields.
    // The read-field tags always add text.
    std::string& first_line = lines.front().sam_line;
    if (const DataSetData* probabilities = find_data_set(read, dataset::base_mod_probs)) {
        append_tag(first_line, base_mod_tags(read, *probabilities, threshold));
    }
    if (with_moves) {
        if (const DataSetData* moves = find_data_set(read, dataset::movement)) {
            append_tag(first_line, move_table_tag(read, *moves));
        }
    }
    append_tag(first_line, get_read_field_tags(read));
    return lines;
}

}  // namespace interfaces
