/*
 * Implements the read record's moves, reset, optional event recording and text lookup of metadata
 * values. Moves exchange pointers and then clear the source, so nothing large is copied; recording
 * and timestamps pass through to a recorder only when one is set.
 */
#include "interfaces/read_holder.h"

#include <stdexcept>

#include "interfaces/value_formatter.h"

namespace interfaces {

namespace {

using TimePoints = std::vector<std::chrono::steady_clock::time_point>;

// What get_timestamps returns for a record without a recorder; never modified.
const TimePoints EMPTY_TIMESTAMPS;

// Settings used by get_by_name: NaN and both infinities print as "0", bools as "TRUE"/"FALSE", and
// float and double keep precision -1, so 2.5 prints "2.500000".
common::ValueFormatter make_by_name_formatter() {
    common::ValueFormatter formatter;
    formatter.nan_text = "0";
    formatter.positive_infinity_text = "0";
    formatter.negative_infinity_text = "0";
    formatter.true_text = "TRUE";
    formatter.false_text = "FALSE";
    return formatter;
}

}  // namespace

ReadHolder::ReadHolder() = default;

// Delegates to the default constructor first, so every member is constructed before the move
// assignment swaps with it.
ReadHolder::ReadHolder(ReadHolder&& other) : ReadHolder() {
    *this = std::move(other);
}

ReadHolder& ReadHolder::operator=(ReadHolder&& other) noexcept {
    // Self-move must return early: otherwise the swaps below are no-ops and other.clear() would
    // empty this very record.
    if (this == &other) {
        return *this;
    }
    read_tag = other.read_tag;
    priority = other.priority;
    sub_tag = other.sub_tag;
    shared_handle = std::move(other.shared_handle);
    metadata.swap(other.metadata);
    datasets.swap(other.datasets);
    coordinator.swap(other.coordinator);
    event_recorder = std::move(other.event_recorder);
    // other now holds this record's former metadata, data sets and coordinator.
    other.clear();
    return *this;
}

ReadHolder::~ReadHolder() = default;

void ReadHolder::clear() noexcept {
    read_tag = 0;
    priority = ReadPriority::medium;
    sub_tag = 0;
    metadata.clear();
    datasets.clear();
    coordinator.reset();
}

void ReadHolder::set_event_recorder(std::unique_ptr<common::diagnostics::timings::ReadEventRecorder> recorder) {
    event_recorder = std::move(recorder);
}

void ReadHolder::create_read_event(common::diagnostics::timings::ReadEventId id,
                                   common::diagnostics::timings::EventMode mode) {
    if (event_recorder) {
        event_recorder->create_read_event(id, mode);
    }
}

const TimePoints& ReadHolder::get_timestamps() const {
    // A reference is returned, so the case without a recorder needs the long-lived static empty
    // list rather than a temporary.
    return event_recorder ? event_recorder->get_timestamps() : EMPTY_TIMESTAMPS;
}

std::string ReadHolder::get_by_name(const std::string& key) const {
    if (!metadata.exists(key)) {
        return {};
    }
    const common::ValueFormatter formatter = make_by_name_formatter();
    const std::type_info& stored_type = metadata.check_type(key);
    std::string text = "unsupported_type";
    // The callback formats only for the type whose typeid equals the stored one; if no visited
    // type matches, text stays "unsupported_type".
    vorn::data_wrappers::v2::visit_metadata_value_types([&](auto tag) {
        using T = typename decltype(tag)::type;
        if (stored_type != typeid(T)) {
            return false;
        }
        T* value = nullptr;
        if (!metadata.extract(key, value)) {
            throw std::out_of_range("Could not find key '" + key + "' in map.");
        }
        text = formatter.format(*value);
        return true;
    });
    return text;
}

std::string ReadHolder::get_display_tag(std::pair<uint64_t, uint64_t> tags) {
    return "read " + std::to_string(tags.first) + " : " + std::to_string(tags.second);
}

}  // namespace interfaces
