#include "apps/read_checks.h"

#include <cstdint>
#include <limits>

#include "common/io_utils.h"

namespace apps {

namespace {

using vorn::data_wrappers::v2::DataSetType;
using vorn::data_wrappers::v2::Metadata;

// One required metadata item: its key and the text appended when it is missing.
struct RequiredKey {
    const char* key;
    const char* missing_text;
};

const RequiredKey REQUIRED_KEYS[] = {
        {"read_id", " read_id metadata field not found."},
        {"daq_offset", " daq_offset field not found."},
        {"daq_scaling", " daq_scaling metadata field not found."},
        {"sampling_rate", " sampling_rate metadata field not found."},
        {"start_time", " start_time metadata field not found."},
};

const RequiredKey DUPLEX_KEYS[] = {
        {"channel", " channel metadata field not found."},
        {"mux", " mux metadata field not found."},
        {"run_id", " run_id metadata field not found."},
};

template <typename T>
bool holds(const Metadata& metadata, const char* key) {
    T* value = nullptr;
    return metadata.extract(key, value);
}

// Appends the wrong-type text for @p key unless it holds a T.
template <typename T>
void check_type(const Metadata& metadata, const char* key, const char* type_name, std::string& problems) {
    if (!holds<T>(metadata, key)) {
        problems += std::string(" ") + key + " metadata field is not of type " + type_name + ".";
    }
}

std::string find_missing_data(const interfaces::ReadHolder& read, bool duplex) {
    std::string missing;
    if (read.datasets.count(dataset::raw_data) == 0) {
        missing += " raw_data dataset not found.";
    }
    for (const auto& item : REQUIRED_KEYS) {
        if (!read.metadata.exists(item.key)) {
            missing += item.missing_text;
        }
    }
    if (duplex) {
        for (const auto& item : DUPLEX_KEYS) {
            if (!read.metadata.exists(item.key)) {
                missing += item.missing_text;
            }
        }
    }
    return missing;
}

// The values the raw-block builders read with a fixed type and cannot send
// otherwise.
std::string find_invalid_data(const interfaces::ReadHolder& read, bool duplex) {
    std::string invalid;
    if (read.read_tag > std::numeric_limits<uint32_t>::max()) {
        invalid += " read tag " + std::to_string(read.read_tag) + " is above 4294967295.";
    }
    // A data set may borrow the caller's memory, so its fields are the caller's word.
    const auto& raw_data = read.datasets.at(dataset::raw_data);
    if (raw_data.type != DataSetType::int16 || raw_data.element_size != sizeof(int16_t)) {
        invalid += " raw_data dataset is not of type int16.";
    } else if (raw_data.data == nullptr && raw_data.count != 0) {
        invalid += " raw_data dataset has no data for its " + std::to_string(raw_data.count) + " samples.";
    }
    // The server's messages carry these; a peer reading them as C strings would cut them at a NUL.
    for (const char* key : {"read_id", "run_id", "sequencing_kit", "flow_cell_product_code"}) {
        std::string* text = nullptr;
        if (read.metadata.extract(key, text) && common::holds_nul(*text)) {
            invalid += std::string(" ") + key + " metadata field holds a NUL character.";
        }
    }
    check_type<float>(read.metadata, "daq_offset", "float", invalid);
    check_type<float>(read.metadata, "daq_scaling", "float", invalid);
    check_type<float>(read.metadata, "sampling_rate", "float", invalid);
    check_type<uint64_t>(read.metadata, "start_time", "uint64", invalid);
    if (duplex) {
        check_type<int32_t>(read.metadata, "channel", "int32", invalid);
        check_type<uint32_t>(read.metadata, "mux", "uint32", invalid);
        check_type<std::string>(read.metadata, "run_id", "string", invalid);
    }
    return invalid;
}

}  // namespace

std::optional<std::string> find_read_problem(const interfaces::ReadHolder& read, bool duplex) {
    const std::string missing = find_missing_data(read, duplex);
    if (!missing.empty()) {
        return "Missing data in ReadHolder object:" + missing;
    }
    const std::string invalid = find_invalid_data(read, duplex);
    if (!invalid.empty()) {
        return "Invalid data in ReadHolder object:" + invalid;
    }
    return std::nullopt;
}

void stamp_read(interfaces::ReadHolder& read, Read::Priority priority) {
    // Entries stay where they are while others are added: no copy is needed.
    const std::string& read_id = read.metadata.get<vorn::data_wrappers::v2::read_data::read_id>();
    read.metadata.insert("strand_id", read_id);
    read.metadata.insert("duration", static_cast<uint64_t>(read.datasets.at(dataset::raw_data).count));
    read.priority = static_cast<interfaces::ReadPriority>(priority);
}

}  // namespace apps
