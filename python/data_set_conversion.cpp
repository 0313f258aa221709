/*
 * Turns a read's data sets into Python objects: numeric and alignment-table data sets become new
 * numpy arrays holding a byte copy, and owned strings become str. datasets_to_dict walks the map,
 * names each id through data_set_name and converts it through data_set_to_python, which hands
 * every non-string data set to dataset_to_array. That function picks the dtype in element_dtype,
 * checks the element size against it, builds the shape in array_shape and copies count ×
 * element_size bytes. A conversion error is either raised or reported to the caller's skip
 * handler.
 */
#include "python/data_set_conversion.h"

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "python/align_results.h"

namespace py = pybind11;
using vorn::data_wrappers::v2::DataSetData;
using vorn::data_wrappers::v2::DataSetType;

namespace pelmora {

namespace {

// The dictionary key of a data-set id; null for ids the module does not show.
const char* data_set_name(dataset id) {
    // The switch has no default, so any id outside these six falls through to the null return
    // below.
    switch (id) {
        case dataset::raw_data:
            return "raw_data";
        case dataset::sequence:
            return "sequence";
        case dataset::qstring:
            return "qstring";
        case dataset::movement:
            return "movement";
        case dataset::base_mod_probs:
            return "base_mod_probs";
        case dataset::align_results:
            return "align_results";
    }
    return nullptr;
}

// An empty field list yields false before front() is reached, so a table with no fields is never
// treated as an alignment table.
bool is_alignment_table(const DataSetData& data_set) {
    return data_set.type == DataSetType::table && !data_set.fields.empty() && data_set.fields.front().name == "Genome";
}

// The dtype of the data set's elements; none for the kinds shown as an empty array.
std::optional<py::dtype> element_dtype(const DataSetData& data_set) {
    switch (data_set.type) {
        case DataSetType::int8:
            return py::dtype::of<int8_t>();
        case DataSetType::int16:
            return py::dtype::of<int16_t>();
        case DataSetType::int32:
            return py::dtype::of<int32_t>();
        case DataSetType::int64:
            return py::dtype::of<int64_t>();
        case DataSetType::uint8:
            return py::dtype::of<uint8_t>();
        case DataSetType::uint16:
            return py::dtype::of<uint16_t>();
        case DataSetType::uint32:
            return py::dtype::of<uint32_t>();
        case DataSetType::uint64:
            return py::dtype::of<uint64_t>();
        case DataSetType::float32:
            return py::dtype::of<float>();
        case DataSetType::float64:
            return py::dtype::of<double>();
        case DataSetType::table:
            // Any other table gets no dtype and becomes the empty float64 array.
            if (is_alignment_table(data_set)) {
                return py::dtype::of<apps::AlignResults>();
            }
            return std::nullopt;
        default:
            return std::nullopt;
    }
}

std::vector<py::ssize_t> array_shape(const DataSetData& data_set) {
    // Tables are always one-dimensional, and rows == 0 also marks a one-dimensional set: rows 3,
    // cols 4 and count 12 give shape (3, 4), while count 10 throws.
    const bool two_dimensional = data_set.type != DataSetType::table && data_set.rows != 0;
    if (!two_dimensional) {
        return {static_cast<py::ssize_t>(data_set.count)};
    }
    // The copy below fills the array from `count`: a count that disagrees with
    // the shape would write past the array or leave part of it unset.
    if (data_set.rows * data_set.cols != data_set.count) {
        throw DataSetMismatch("Data set shape (" + std::to_string(data_set.rows) + " x " +
                              std::to_string(data_set.cols) + ") does not match its element count (" +
                              std::to_string(data_set.count) + ")");
    }
    return {static_cast<py::ssize_t>(data_set.rows), static_cast<py::ssize_t>(data_set.cols)};
}

py::object data_set_to_python(const DataSetData& data_set) {
    // A null text pointer becomes an empty str rather than an error.
    if (data_set.type == DataSetType::owned_string) {
        const std::string empty;
        const std::string& text = data_set.text != nullptr ? *data_set.text : empty;
        // Decodes strictly: text that is not UTF-8 raises UnicodeDecodeError.
        return py::str(text.data(), text.size());
    }
    return dataset_to_array(data_set);
}

}  // namespace

py::array dataset_to_array(const DataSetData& data_set) {
    // A set with no dtype skips the element-size check and yields shape (0,), whatever its count.
    const std::optional<py::dtype> dtype = element_dtype(data_set);
    if (!dtype) {
        return py::array_t<double>(0);
    }
    const auto itemsize = static_cast<uint64_t>(dtype->itemsize());
    // For example, an int16 set whose element_size is 4 fails here (itemsize 2) before any array
    // is allocated.
    if (data_set.element_size != itemsize) {
        throw DataSetMismatch("Python data type size (" + std::to_string(itemsize) + ") for DataType " +
                              std::to_string(static_cast<int>(data_set.type)) + " does not match input data size (" +
                              std::to_string(data_set.element_size) + ")");
    }
    py::array result(*dtype, array_shape(data_set));
    // An empty set never hands its data pointer to memcpy.
    if (data_set.count != 0) {
        std::memcpy(result.mutable_data(), data_set.data, data_set.count * data_set.element_size);
    }
    return result;
}

py::dict datasets_to_dict(const DatasetMap& datasets, const SkippedItemHandler& on_skip) {
    py::dict result;
    // Entries go into the dict in the map's iteration order.
    for (const auto& [id, data_set] : datasets) {
        const char* name = data_set_name(id);
        if (name == nullptr) {
            continue;
        }
        try {
            result[name] = data_set_to_python(data_set);
        } catch (const py::error_already_set& error) {
            // A Python error is swallowed only when a handler exists and the error is undecodable
            // text; any other Python error always propagates.
            if (!on_skip || !is_undecodable_text(error)) {
                throw;
            }
            // The reported item is left out of the dict, and the loop goes on with the next id.
            on_skip(name, error.what());
        } catch (const DataSetMismatch& error) {
            if (!on_skip) {
                throw;
            }
            on_skip(name, error.what());
        }
    }
    return result;
}

}  // namespace pelmora
