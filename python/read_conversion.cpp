#include "python/read_conversion.h"

#include <bitset>
#include <cstdint>
#include <cstring>
#include <limits>
#include <map>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <unordered_map>
#include <utility>

#include <pybind11/numpy.h>

#include "python/data_set_conversion.h"
#include "python/enumerations.h"
#include "python/metadata_conversion.h"
#include "python/value_conversion.h"
#include "python/value_description.h"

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
// The required keys by their position.
const char* const required_key_names[required_key_count] = {"read_tag",    "raw_data",      "read_id",   "daq_offset",
                                                            "daq_scaling", "sampling_rate", "start_time"};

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

// What a value of each kind must be, for the text of a refused read.
std::string expected_value(ValueKind kind) {
    switch (kind) {
        case ValueKind::read_tag:
            return int_range_text<uint32_t>();
        case ValueKind::raw_signal:
            return "a one-dimensional numpy array of native-order int16";
        case ValueKind::non_empty_text:
            return "a non-empty str";
        case ValueKind::text:
            return "a str";
        case ValueKind::real:
            return "a float";
        case ValueKind::flag:
            return "a bool";
        case ValueKind::int32:
        case ValueKind::int32_bits:
            return int_range_text<int32_t>();
        case ValueKind::unsigned64:
            return int_range_text<uint64_t>();
    }
    return "";
}

// The Python int @p value as T, or none when it lies outside T's range; an
// int of any size is looked at without raising.
template <typename T>
std::optional<T> int_in_range(py::handle value) {
    if constexpr (std::is_signed_v<T>) {
        int overflow = 0;
        const long long number = PyLong_AsLongLongAndOverflow(value.ptr(), &overflow);
        if (overflow != 0 || number < std::numeric_limits<T>::min() || number > std::numeric_limits<T>::max()) {
            return std::nullopt;
        }
        return static_cast<T>(number);
    } else {
        const unsigned long long number = PyLong_AsUnsignedLongLong(value.ptr());
        if (PyErr_Occurred() != nullptr) {
            clear_conversion_error();  // negative, or beyond 64 bits
            return std::nullopt;
        }
        if (number > std::numeric_limits<T>::max()) {
            return std::nullopt;
        }
        return static_cast<T>(number);
    }
}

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
    // Copied by bytes, since a view need not be aligned.
    std::vector<int16_t> samples(count);
    if (view.strides[0] == sizeof(int16_t)) {
        // Contiguous: one copy (none of no samples, whose pointers may be null).
        if (count != 0) {
            std::memcpy(samples.data(), first, count * sizeof(int16_t));
        }
    } else {
        // Element by element along the stride, so that a strided or reversed
        // view is copied in its logical order.
        for (size_t k = 0; k < count; ++k) {
            std::memcpy(&samples[k], first + static_cast<py::ssize_t>(k) * view.strides[0], sizeof(int16_t));
        }
    }
    v2::DataSetData raw_data;
    raw_data.own(std::move(samples));
    read.get_datasets().insert_or_assign(dataset::raw_data, std::move(raw_data));
    return true;
}

// What a str refused for its content rather than its type must be: a str
// that has no UTF-8 form (a lone surrogate) cannot be sent to the server.
constexpr char UNENCODABLE_TEXT[] = "a str encodable as UTF-8";

// Stores one accepted value; false when its type or value is refused, with
// @p expected set when the value is refused for another reason than its kind's.
bool store_value(const KeyRule& rule, py::handle value, apps::Read& read, const char*& expected) {
    v2::Metadata& metadata = read.get_metadata();
    switch (rule.kind) {
        case ValueKind::read_tag: {
            if (!PyLong_Check(value.ptr())) {
                return false;
            }
            const std::optional<uint32_t> tag = int_in_range<uint32_t>(value);
            if (!tag) {
                return false;
            }
            read.set_read_tag(*tag);
            return true;
        }
        case ValueKind::raw_signal:
            return store_raw_signal(value, read);
        case ValueKind::non_empty_text:
        case ValueKind::text: {
            if (!PyUnicode_Check(value.ptr())) {
                return false;
            }
            std::optional<std::string> text = utf8_of(value);
            if (!text) {
                expected = UNENCODABLE_TEXT;
                return false;
            }
            if (rule.kind == ValueKind::non_empty_text && text->empty()) {
                return false;
            }
            metadata.emplace(rule.metadata_key, std::move(*text));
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
            const std::optional<int32_t> number =
                    PyLong_Check(value.ptr()) ? int_in_range<int32_t>(value) : std::nullopt;
            if (!number) {
                return false;
            }
            if (rule.kind == ValueKind::int32_bits) {
                metadata.insert(rule.metadata_key, static_cast<uint32_t>(*number));
            } else {
                metadata.insert(rule.metadata_key, *number);
            }
            return true;
        }
        case ValueKind::unsigned64: {
            const std::optional<uint64_t> number =
                    PyLong_Check(value.ptr()) ? int_in_range<uint64_t>(value) : std::nullopt;
            if (!number) {
                return false;
            }
            metadata.insert(rule.metadata_key, *number);
            return true;
        }
    }
    return false;
}

// Why the module refuses a converted read for a text of it, naming key and
// value. The library refuses a text holding a NUL character too, since a peer
// reading the server's messages as C strings would cut it short, but says so
// only in its log.
std::optional<std::string> text_refusal(const apps::Read& read) {
    for (const auto& [key, rule] : input_keys) {
        std::string* text = nullptr;
        if ((rule.kind == ValueKind::text || rule.kind == ValueKind::non_empty_text) &&
            read.get_metadata().extract(rule.metadata_key, text) && text->find('\0') != std::string::npos) {
            return "'" + key + "' must be a str without NUL characters, not " + describe_value(py::str(*text)) + ".";
        }
    }
    return std::nullopt;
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

bool dict_to_read(const py::dict& input, apps::Read& read, std::string* refusal) {
    std::bitset<required_key_count> required_keys_stored;
    for (const auto& [key, value] : input) {
        const std::optional<std::string> name = text_of(key);
        if (!name) {
            if (refusal != nullptr) {
                *refusal = "key " + describe_value(key) + " (with value " + describe_value(value) + ") must be " +
                           (PyUnicode_Check(key.ptr()) ? UNENCODABLE_TEXT : "a str or bytes") + ".";
            }
            return false;
        }
        const auto rule = input_keys.find(*name);
        if (rule == input_keys.end()) {
            continue;
        }
        const char* expected = nullptr;
        if (!store_value(rule->second, value, read, expected)) {
            if (refusal != nullptr) {
                *refusal = "'" + rule->first + "' must be " +
                           (expected != nullptr ? expected : expected_value(rule->second.kind)) + ", not " +
                           describe_value(value) + ".";
            }
            return false;
        }
        if (rule->second.required_slot >= 0) {
            // A str and a bytes key of one name count once.
            required_keys_stored.set(static_cast<size_t>(rule->second.required_slot));
        }
    }
    if (required_keys_stored.all()) {
        return true;
    }
    if (refusal != nullptr) {
        std::string missing;
        for (size_t slot = 0; slot < required_key_count; ++slot) {
            if (!required_keys_stored.test(slot)) {
                missing += std::string(missing.empty() ? "" : ", ") + "'" + required_key_names[slot] + "'";
            }
        }
        *refusal = "required keys missing: " + missing + ".";
    }
    return false;
}

bool list_to_reads(const py::list& input, std::vector<apps::Read>& reads, std::string* refusal) {
    reads.reserve(reads.size() + input.size());
    // By index: dict() below may run Python code that changes the list.
    for (size_t i = 0; i < input.size(); ++i) {
        // A dict is taken as it is; anything else goes through dict(), whose
        // error reaches the caller.
        const py::dict read(py::object(input[i]));
        reads.emplace_back();
        std::string reason;
        if (!dict_to_read(read, reads.back(), &reason)) {
            if (refusal != nullptr) {
                *refusal = "Read at index " + std::to_string(i) + " refused: " + reason;
            }
            return false;
        }
    }
    return true;
}

std::optional<std::string> module_refusal(const apps::Read& read) {
    const std::optional<std::string> reason = text_refusal(read);
    return reason ? std::optional<std::string>("Read refused: " + *reason) : std::nullopt;
}

std::optional<std::string> module_refusal(const std::vector<apps::Read>& reads) {
    // The index of the first read of each read tag.
    std::unordered_map<uint64_t, size_t> first_of_tag;
    for (size_t i = 0; i < reads.size(); ++i) {
        std::optional<std::string> reason = text_refusal(reads[i]);
        if (!reason) {
            const uint64_t tag = reads[i].get_read_tag();
            const auto [first, is_new] = first_of_tag.emplace(tag, i);
            if (is_new) {
                continue;
            }
            // The library refuses the list too (called reads are matched by
            // tag), but says so only in its log, naming neither read.
            reason = "'read_tag' " + std::to_string(tag) + " is also the read tag of the read at index " +
                     std::to_string(first->second) + ".";
        }
        return "Read at index " + std::to_string(i) + " refused: " + *reason;
    }
    return std::nullopt;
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
    result["priority"] = priority_member(read.get_priority());
    result["metadata"] = metadata_to_dict(read.get_metadata(), on_skipped_metadata);
    result["datasets"] = datasets_to_dict(read.get_datasets(), on_skipped_data_set);
    return result;
}

py::dict completed_read_to_dict(const apps::Read& read, std::vector<std::string>& problems) {
    const auto report = [&](const std::string& item, const std::string& reason) {
        problems.push_back(read_name(read) + ": " + item + " left out: " + reason);
    };
    py::dict result = read_to_dict(read, report);
    // Left out only for what the read's own data causes: the alignment helper
    // refusing its stored SAM data, or text from the server that is not UTF-8.
    // A failure of memory or of the interpreter passes on.
    try {
        attach_sam_record(read, result);
    } catch (const py::error_already_set& error) {
        if (!is_undecodable_text(error)) {
            throw;
        }
        report("SAM records", error.what());
    } catch (const std::runtime_error& error) {
        report("SAM records", error.what());
    } catch (const std::logic_error& error) {
        report("SAM records", error.what());
    }
    return result;
}

}  // namespace pelmora
