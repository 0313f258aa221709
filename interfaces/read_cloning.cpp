// Cloning and splitting of a read record into sub-reads of the same family.

#include <algorithm>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "interfaces/derived_uuid.h"
#include "interfaces/mean_qscore.h"
#include "interfaces/read_coordinator.h"
#include "interfaces/read_holder.h"
#include "vorn/data_wrappers/base_mod_alphabet.h"

namespace interfaces {
namespace {

namespace dw = vorn::data_wrappers::v2;
using dw::DataSetData;
using dw::DataSetType;
using dw::Metadata;

// Namespace indices of the derived strand identifiers.
constexpr uint64_t front_part_namespace = 0;  // a clone, and the part a split leaves in the read
constexpr uint64_t rear_part_namespace = 1;   // the part a split returns

// A data set cut in two: the part before the split position and the part from it on.
struct Cut {
    DataSetData head;
    DataSetData tail;
};

const std::string& owned_string(const DataSetData& data_set) {
    if (data_set.type != DataSetType::owned_string || data_set.text == nullptr) {
        throw std::runtime_error("Data does not view string data.");
    }
    return *data_set.text;
}

// Typed keys of the values only a split reads.
struct model_stride {
    using value_type = uint64_t;
    static constexpr const char* name = "model_stride";
};
struct base_mod_alphabet {
    using value_type = std::string;
    static constexpr const char* name = "base_mod_alphabet";
};

uint64_t count_or_zero(const Metadata& metadata, const std::string& key) {
    uint64_t* value = nullptr;
    return metadata.extract(key, value) ? *value : 0;
}

DataSetData owning_string(std::string text) {
    DataSetData data_set;
    data_set.own(std::move(text));
    return data_set;
}

DataSetData owning_bytes(std::vector<uint8_t> bytes, uint64_t rows = 0, uint64_t cols = 0) {
    DataSetData data_set;
    data_set.own(std::move(bytes), rows, cols);
    return data_set;
}

Cut cut_string(const DataSetData& source, uint64_t position) {
    const std::string& text = owned_string(source);
    std::string tail = text.substr(position);  // std::out_of_range past the end of the text
    return {owning_string(text.substr(0, position)), owning_string(std::move(tail))};
}

std::vector<uint8_t> copy_rows(const dw::MatView<const uint8_t>& matrix, uint64_t first_row, uint64_t num_rows) {
    std::vector<uint8_t> bytes;
    bytes.reserve(num_rows * matrix.cols);
    for (uint64_t row = first_row; row < first_row + num_rows; ++row) {
        for (uint64_t col = 0; col < matrix.cols; ++col) {
            bytes.push_back(matrix(row, col));
        }
    }
    return bytes;
}

Cut cut_base_mods(const DataSetData& source, const Metadata& metadata, uint64_t position) {
    const uint64_t rows = metadata.get<dw::basecall_data::sequence_length>();
    const uint64_t cols = dw::base_mod_channel_count(metadata.get<base_mod_alphabet>());
    const auto matrix = source.view_matrix<uint8_t>(rows, cols);
    // A shape the data set declares must agree with the metadata's, or rows would be cut in the
    // wrong places.
    const bool declares_shape = source.rows != 0 || source.cols != 0;
    if (declares_shape && (source.rows != rows || source.cols != cols)) {
        throw std::runtime_error("MatView sizes don't match.");
    }
    if (position > rows) {
        throw std::out_of_range("Split position " + std::to_string(position) + " is beyond the " +
                                std::to_string(rows) + " rows of base-modification probabilities.");
    }
    return {owning_bytes(copy_rows(matrix, 0, position), position, cols),
            owning_bytes(copy_rows(matrix, position, rows - position), rows - position, cols)};
}

// The index of the move-table entry at which base `position` starts, or the table's length for
// the position just past its last base.
uint64_t move_index(const DataSetData& moves, uint64_t position) {
    const uint8_t* entries = moves.get_array<uint8_t>();
    uint64_t bases = 0;
    for (uint64_t i = 0; i < moves.count; ++i) {
        bases += entries[i];
        if (bases > position) {
            return i;
        }
    }
    if (bases == position) {
        return moves.count;
    }
    throw std::out_of_range("Split position " + std::to_string(position) + " is beyond the " + std::to_string(bases) +
                            " bases of the move table.");
}

Cut cut_moves(const DataSetData& source, uint64_t index) {
    const uint8_t* entries = source.get_array<uint8_t>();
    return {owning_bytes(std::vector<uint8_t>(entries, entries + index)),
            owning_bytes(std::vector<uint8_t>(entries + index, entries + source.count))};
}

struct MetadataParts {
    Metadata head;
    Metadata tail;
};

// Unsigned 64-bit arithmetic: inconsistent counts wrap around rather than fail the split.
MetadataParts split_metadata(const Metadata& source, uint64_t position, uint64_t cut_index) {
    const std::string& strand_id = source.get<dw::read_data::strand_id>();
    const uint64_t sequence_length = source.get<dw::basecall_data::sequence_length>();
    const uint64_t trimmed_events = source.get<dw::basecall_data::trimmed_events>();
    const uint64_t num_events = source.get<dw::basecall_data::num_events>();
    const uint64_t duration = count_or_zero(source, dw::read_data::duration::name);
    const uint64_t stride = source.get<model_stride>();
    const uint64_t start_time = count_or_zero(source, "start_time");

    const uint64_t tail_trimmed_events = trimmed_events - cut_index;
    const uint64_t head_num_events = num_events - tail_trimmed_events;
    const uint64_t head_duration = head_num_events * stride;
    const uint64_t tail_duration = duration - head_duration;

    MetadataParts parts{source, source};
    Metadata& head = parts.head;
    Metadata& tail = parts.tail;
    head.insert("strand_id", generate_dervived_uuid(strand_id, front_part_namespace));
    tail.insert("strand_id", generate_dervived_uuid(strand_id, rear_part_namespace));
    head.insert("sequence_length", position);
    tail.insert("sequence_length", sequence_length - position);
    head.insert("trimmed_events", cut_index);
    tail.insert("trimmed_events", tail_trimmed_events);
    head.insert("num_events", head_num_events);
    tail.insert("num_events", tail_trimmed_events);
    head.insert("duration", head_duration);
    tail.insert("duration", tail_duration);
    head.insert("trimmed_duration", stride * cut_index);
    tail.insert("trimmed_duration", tail_duration);
    head.insert("num_dravik_events", uint64_t{0});
    tail.insert("num_dravik_events", uint64_t{0});
    tail.insert("start_time", start_time + head_duration);
    tail.insert("trimmed_samples", uint64_t{0});
    return parts;
}

// Gives `read` a coordinator if it has none and makes `sub_read` the next member of its family.
void join_family(ReadHolder& read, ReadHolder& sub_read) {
    if (!read.coordinator) {
        read.coordinator = std::make_shared<ReadCoordinator>(read.read_tag);
    }
    sub_read.coordinator = read.coordinator;
    sub_read.sub_tag = read.coordinator->add_sub_tag();
}

}  // namespace

ReadHolder ReadHolder::clone() {
    ReadHolder copy;
    const std::string& strand_id = metadata.get<dw::read_data::strand_id>();
    for (const auto& [id, data_set] : datasets) {
        copy.datasets.emplace(id, data_set);
    }
    copy.metadata = metadata;
    copy.metadata.insert("strand_id", generate_dervived_uuid(strand_id, front_part_namespace));
    if (event_recorder) {
        copy.event_recorder = event_recorder->clone();
    }
    copy.priority = priority;
    copy.read_tag = read_tag;
    // Last, so that a failed copy leaves this record without a new coordinator or used tag.
    join_family(*this, copy);
    copy.shared_handle = shared_handle;
    return copy;
}

ReadHolder ReadHolder::split_at(uint64_t position) {
    // Everything is cut and computed before this record changes, so a failed split leaves it
    // exactly as it was and uses up no sub-tag.
    std::map<dataset, Cut> cuts;
    for (const dataset id : {dataset::sequence, dataset::qstring}) {
        const auto found = datasets.find(id);
        if (found != datasets.end()) {
            cuts.emplace(id, cut_string(found->second, position));
        }
    }
    const auto base_mods = datasets.find(dataset::base_mod_probs);
    if (base_mods != datasets.end()) {
        cuts.emplace(dataset::base_mod_probs, cut_base_mods(base_mods->second, metadata, position));
    }
    const auto moves = datasets.find(dataset::movement);
    if (moves == datasets.end()) {
        throw std::runtime_error("Cannot split a read without a move table.");
    }
    const uint64_t cut_index = move_index(moves->second, position);
    cuts.emplace(dataset::movement, cut_moves(moves->second, cut_index));

    MetadataParts parts = split_metadata(metadata, position, cut_index);
    const auto qualities = cuts.find(dataset::qstring);
    if (qualities != cuts.end()) {
        store_mean_qscore(parts.head, *qualities->second.head.text);
        store_mean_qscore(parts.tail, *qualities->second.tail.text);
    }

    ReadHolder tail;
    if (event_recorder) {
        tail.event_recorder = event_recorder->clone();
    }
    tail.priority = priority;
    tail.read_tag = read_tag;
    tail.metadata.swap(parts.tail);
    for (auto& [id, cut] : cuts) {
        tail.datasets.emplace(id, std::move(cut.tail));
    }
    join_family(*this, tail);
    tail.shared_handle = shared_handle;

    // Nothing below can fail.
    for (auto& [id, cut] : cuts) {
        datasets.find(id)->second = std::move(cut.head);
    }
    metadata.swap(parts.head);
    return tail;
}

void ReadHolder::recalculate_mean_qscore() {
    const auto qualities = datasets.find(dataset::qstring);
    if (qualities != datasets.end()) {
        store_mean_qscore(metadata, owned_string(qualities->second));
    }
}

}  // namespace interfaces
