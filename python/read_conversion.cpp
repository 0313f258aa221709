#include "python/read_conversion.h"

#include <bitset>
#include <cstdint>
#include <cstring>
#include <map>
#include <utility>

#include <pybind11/numpy.h>

#include "python/data_set_conversion.h"
#include "python/metadata_conversion.h"

namespace py = pybind11;
namespace v2 = vorn::data_wrappers::v2;

namespace pelmora {

namespace {

// What a key of the input dictionary accepts, and how it is stored.
enum class ValueKind {
    read_tag,        // int 0 to 4294967295: the read tag
    raw_signal,      // one-dimensional int16 array: the raw_data data set
    non_empty_text,  // str, not empty
    text,            // str
    real,            // float: stored as float32
    flag,            // exactly bool
    int32,           // int in the signed 32-bit range
    int32_bits,      // int in the signed 32-bit range, stored as uint32 of the same bits
    unsigned64,      // non-negative int
};

struct KeyRule {
    ValueKind kind;
    // The metadata key the value is stored under; null for the tag and the signal.
    const char* metadata_key;
    // Position among the required keys, or -1 for an optional key.
    int required_slot;
};

constexpr size_t required_key_count = 7;

const std::map<std::string, KeyRule> input_keys = {
        {"read_tag", {ValueKind::read_tag, nullptr, 0}},
        {"raw_data", {ValueKind::raw_signal, nullptr, 1}},
        {"read_id", {ValueKind::non_empty_text, "read_id", 2}},
        {"daq_offset", {ValueKind::real, "daq_offset", 3}},
        {"daq_scaling", {ValueKind::real, "daq_scaling", 4}},
        {"sampling_rate", {ValueKind::real, "sampling_rate", 5}},
        {"start_time", {ValueKind::unsigned64, "start_time", 6}},
        {"override_scaling", {ValueKind::flag, "scaling_override", -1}},
        {"scaling_med", {ValueKind::real, "scaling_override_median", -1}},
        {"scaling_mad", {ValueKind::real, "scaling_override_med_abs_dev", -1}},
        {"channel", {ValueKind::int32, "channel", -1}},
        {"mux", {ValueKind::int32_bits, "mux", -1}},
        {"run_id", {ValueKind::text, "run_id", -1}},
        {"duration", {ValueKind::unsigned64, "duration", -1}},
};

bool store_raw_signal(py::handle value, apps::Read& read) {
    if (!py::isinstance<py::array>(value)) {
        return false;
    }
    const auto array = py::reinterpret_borrow<py::array>(value);
    const py::dtype native_int16 = py::dtype::of<int16_t>();
    // Equivalence, not kind and size: a byte-swapped int16 array is refused.
    if (!py::detail::npy_api::get().PyArray_EquivTypes_(array.dtype().ptr(), native_int16.ptr())) {
        return false;
    }
    const py::buffer_info view = array.request();
    if (view.ndim != 1) {
        return false;
    }
    const auto count = static_cast<size_t>(view.shape[0]);
    const auto* first = static_cast<const char*>(view.ptr);
    std::vector<int16_t> samples;
    if (view.strides[0] == sizeof(int16_t) && reinterpret_cast<uintptr_t>(first) % alignof(int16_t) == 0) {
        // Contiguous and aligned, as numpy makes its arrays: one copy.
        const auto* begin = reinterpret_cast<const int16_t*>(first);
        samples.assign(begin, begin + count);
    } else {
        // Element by element along the stride, and by bytes since a view need
        // not be aligned, so that a strided or reversed view is copied in its
        // logical order.
        samples.resize(count);
        for (size_t k = 0; k < count; ++k) {
            std::memcpy(&samples[k], first + static_cast<py::ssize_t>(k) * view.strides[0], sizeof(int16_t));
        }
    }
    v2::DataSetData raw_data;
    raw_data.own(std::move(samples));
    read.get_datasets().insert_or_assign(dataset::raw_data, std::move(raw_data));
    return true;
}

// Stores one accepted value; false when its type or value is refused.
bool store_value(const KeyRule& rule, py::handle value, apps::Read& read) {
    v2::Metadata& metadata = read.get_metadata();
    switch (rule.kind) {
        case ValueKind::read_tag: {
            if (!PyLong_Check(value.ptr())) {
                return false;
            }
            // Read as signed, compared as unsigned: a negative tag is refused too.
            const auto tag = static_cast<uint64_t>(value.cast<int64_t>());
            if (tag > 0xFFFFFFFFull) {
                return false;
            }
            read.set_read_tag(tag);
            return true;
        }
        case ValueKind::raw_signal:
            return store_raw_signal(value, read);
        case ValueKind::non_empty_text:
        case ValueKind::text: {
            if (!PyUnicode_Check(value.ptr())) {
                return false;
            }
            auto text = value.cast<std::string>();
            if (rule.kind == ValueKind::non_empty_text && text.empty()) {
                return false;
            }
            metadata.emplace(rule.metadata_key, std::move(text));
            return true;
        }
        case ValueKind::real:
            if (!PyFloat_Check(value.ptr())) {
                return false;
            }
            metadata.insert(rule.metadata_key, static_cast<float>(PyFloat_AsDouble(value.ptr())));
            return true;
        case ValueKind::flag:
            if (!PyBool_Check(value.ptr())) {
                return false;
            }
            metadata.insert(rule.metadata_key, value.ptr() == Py_True);
            return true;
        case ValueKind::int32:
        case ValueKind::int32_bits: {
            if (!PyLong_Check(value.ptr())) {
                return false;
            }
            const auto number = value.cast<int32_t>();
            if (rule.kind == ValueKind::int32_bits) {
                metadata.insert(rule.metadata_key, static_cast<uint32_t>(number));
            } else {
                metadata.insert(rule.metadata_key, number);
            }
            return true;
        }
        case ValueKind::unsigned64:
            if (!PyLong_Check(value.ptr())) {
                return false;
            }
            metadata.insert(rule.metadata_key, value.cast<uint64_t>());
            return true;
    }
    return false;
}

std::string read_name(const apps::Read& read) {
    std::string* read_id = nullptr;
    std::string name = read.get_metadata().extract("read_id", read_id) ? "Read '" + *read_id + "'" : "Read";
    return name + " (read tag " + std::to_string(read.get_read_tag()) + ", sub tag " +
           std::to_string(read.get_sub_tag()) + ")";
}

void attach_sam_record(const apps::Read& read, py::dict& read_dict) {
    if (!read.has_alignment_data() && read.get_datasets().count(dataset::base_mod_probs) == 0) {
        return;
    }
    std::string records;
    for (const auto& line : read.extract_sam_and_bed_lines(5.0f)) {
        if (!records.empty()) {
            records += '\n';
        }
        records += line.sam_line;
    }
    py::dict metadata = read_dict["metadata"];
    // Decodes strictly: text that is not UTF-8 raises UnicodeDecodeError.
    metadata["alignment_sam_record"] = py::str(records.data(), records.size());
}

}  // namespace

bool dict_to_read(const py::dict& input, apps::Read& read) {
    std::bitset<required_key_count> required_keys_stored;
    for (const auto& [key, value] : input) {
        const auto rule = input_keys.find(key.cast<std::string>());
        if (rule == input_keys.end()) {
            continue;
        }
        if (!store_value(rule->second, value, read)) {
            return false;
        }
        if (rule->second.required_slot >= 0) {
            // A str and a bytes key of one name count once.
            required_keys_stored.set(static_cast<size_t>(rule->second.required_slot));
        }
    }
    return required_keys_stored.all();
}

py::dict read_to_dict(const apps::Read& read, const SkippedItemHandler& on_skip) {
    SkippedItemHandler on_skipped_metadata;
    SkippedItemHandler on_skipped_data_set;
    if (on_skip) {
        on_skipped_metadata = [&](const std::string& key, const std::string& reason) {
            on_skip("metadata '" + key + "'", reason);
        };
        on_skipped_data_set = [&](const std::string& name, const std::string& reason) {
            on_skip("data set '" + name + "'", reason);
        };
    }
    py::dict result;
    result["read_tag"] = py::int_(read.get_read_tag());
    result["sub_tag"] = py::int_(read.get_sub_tag());
    result["priority"] = py::cast(read.get_priority());
    result["metadata"] = metadata_to_dict(read.get_metadata(), on_skipped_metadata);
    result["datasets"] = datasets_to_dict(read.get_datasets(), on_skipped_data_set);
    return result;
}

py::dict completed_read_to_dict(const apps::Read& read, std::vector<std::string>& problems) {
    const auto report = [&](const std::string& item, const std::string& reason) {
        problems.push_back(read_name(read) + ": " + item + " left out: " + reason);
    };
    py::dict result = read_to_dict(read, report);
    try {
        attach_sam_record(read, result);
    } catch (const std::exception& error) {
        report("SAM records", error.what());
    }
    return result;
}

}  // namespace pelmora
