/*
 * Implements apps::Read as a move-only owner of one interfaces::ReadHolder held in a unique_ptr.
 * Every accessor goes through holder(), whose contract check stops a moved-from read from being
 * used. set_readholder is the one member that does not go through holder(). Priority is translated
 * between the public enum and the engine's ReadPriority. SAM and BED export converts a percentage
 * into a probability byte and hands the record to the alignment helper.
 */
#include "apps/read.h"

#include <cmath>
#include <utility>

#include "common/contract.h"
#include "interfaces/read_alignment.h"

namespace apps {

namespace {

// The byte from which a base-modification probability marks a modified base:
// percentage / 100 * 256 in single precision, truncated. Clamped, so that 100 %
// (or more) cannot wrap round to 0 and mark every position.
uint8_t probability_threshold(float percentage) {
    // For example, 50 gives 128.0 and 99.6 gives 254.976. A negative percentage gives a negative
    // scaled value, which the next branch turns into 0.
    const float scaled = percentage / 100.0f * 256.0f;
    if (std::isnan(scaled) || scaled >= 255.0f) {
        return 255;
    }
    if (scaled <= 0.0f) {
        return 0;
    }
    // Truncation, not rounding: 254.976 becomes 254, while 99.7 % gives 255.232 and has already
    // returned 255.
    return static_cast<uint8_t>(scaled);
}

}  // namespace

// A default-built read gets a fresh record at once, so holder() succeeds on it.
Read::Read() : m_read_holder(std::make_unique<interfaces::ReadHolder>()) {}

Read::Read(std::unique_ptr<interfaces::ReadHolder> read_holder) : m_read_holder(std::move(read_holder)) {
    // A null pointer from the engine would make the read behave like a moved-from one, so it is
    // refused here.
    CONTRACT_CHECK(m_read_holder, "A read must hold a record.");
}

std::unique_ptr<interfaces::ReadHolder> Read::release_readholder() {
    holder();  // refuses a read that holds no record, as every other member does
    return std::move(m_read_holder);
}

Read::Read(Read&& other) noexcept = default;

Read& Read::operator=(Read&& other) noexcept {
    if (this != &other) {
        m_read_holder = std::move(other.m_read_holder);
    }
    return *this;
}

Read::~Read() = default;

interfaces::ReadHolder& Read::holder() {
    CONTRACT_CHECK(m_read_holder, "The read was moved from and holds no record.");
    return *m_read_holder;
}

const interfaces::ReadHolder& Read::holder() const {
    CONTRACT_CHECK(m_read_holder, "The read was moved from and holds no record.");
    return *m_read_holder;
}

uint64_t Read::get_read_tag() const {
    return holder().read_tag;
}

void Read::set_read_tag(uint64_t read_tag) {
    holder().read_tag = read_tag;
}

uint64_t Read::get_sub_tag() const {
    return holder().sub_tag;
}

Read::Priority Read::get_priority() const {
    switch (holder().priority) {
        case interfaces::ReadPriority::high:
            return Priority::high;
        case interfaces::ReadPriority::medium:
            return Priority::medium;
        case interfaces::ReadPriority::low:
            return Priority::low;
    }
    // Reached only when the stored ReadPriority is none of the three enumerators.
    return Priority(-1);
}

void Read::set_priority(Priority priority) {
    auto& record = holder();
    // The switch runs on the raw integer so that Priority(-1) and out-of-range values can be
    // matched. For example, Priority(7) reaches default and leaves the stored priority as it was.
    switch (static_cast<int32_t>(priority)) {
        case -1:
        case static_cast<int32_t>(Priority::medium):
            record.priority = interfaces::ReadPriority::medium;
            break;
        case static_cast<int32_t>(Priority::high):
            record.priority = interfaces::ReadPriority::high;
            break;
        case static_cast<int32_t>(Priority::low):
            record.priority = interfaces::ReadPriority::low;
            break;
        default:
            break;
    }
}

vorn::data_wrappers::v2::Metadata& Read::get_metadata() {
    return holder().metadata;
}

const vorn::data_wrappers::v2::Metadata& Read::get_metadata() const {
    return holder().metadata;
}

DatasetMap& Read::get_datasets() {
    return holder().datasets;
}

const DatasetMap& Read::get_datasets() const {
    return holder().datasets;
}

interfaces::ReadHolder& Read::get_readholder() {
    return holder();
}

const interfaces::ReadHolder& Read::get_readholder() const {
    return holder();
}

void Read::set_readholder(interfaces::ReadHolder& read_holder) {
    // This does not go through holder(), so it also gives a moved-from read a record again. The
    // record held before is destroyed when the unique_ptr is replaced.
    m_read_holder = std::make_unique<interfaces::ReadHolder>(std::move(read_holder));
}

void Read::clear() {
    holder().clear();
}

std::string Read::get_by_name(const std::string& name) const {
    return holder().get_by_name(name);
}

bool Read::has_alignment_data() const {
    return interfaces::ReadAlignmentHelper::read_holder_contains_alignment_data(holder());
}

std::vector<Read::AlignmentSamLine> Read::extract_sam_and_bed_lines(float percentage) const {
    const auto& record = holder();
    // Move tags depend only on whether a movement data set is present, not on its content.
    const bool with_moves = record.datasets.count(dataset::movement) != 0;
    auto helper_lines = interfaces::ReadAlignmentHelper::extract_sam_and_bed_lines_from_read_holder(
            record, probability_threshold(percentage), with_moves);
    std::vector<AlignmentSamLine> lines;
    lines.reserve(helper_lines.size());
    // Each helper line's strings are moved into the public struct, and the reserve above avoids
    // regrowing the vector.
    for (auto& line : helper_lines) {
        lines.push_back(AlignmentSamLine{std::move(line.sam_line), std::move(line.bed_lines)});
    }
    return lines;
}

std::string to_string(Read::Priority priority) {
    switch (priority) {
        case Read::Priority::high:
            return "HIGH_PRIORITY";
        case Read::Priority::medium:
            return "MEDIUM_PRIORITY";
        case Read::Priority::low:
            return "LOW_PRIORITY";
    }
    return "invalid_priority_value";
}

}  // namespace apps
