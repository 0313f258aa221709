#include "python/metadata_conversion.h"

#include <stdexcept>
#include <string>
#include <type_traits>

namespace py = pybind11;
using vorn::data_wrappers::v2::MapWrapper;

namespace pelmora {

namespace {

template <typename T>
py::object to_python(const T& value) {
    if constexpr (std::is_same_v<T, std::string>) {
        // Decodes strictly: text that is not UTF-8 raises UnicodeDecodeError.
        return py::cast(value);
    } else if constexpr (std::is_same_v<T, bool>) {
        return py::bool_(value);
    } else if constexpr (std::is_floating_point_v<T>) {
        return py::float_(static_cast<double>(value));
    } else {
        return py::int_(value);
    }
}

// The value under `key`, or a null object when its type is none of the twelve.
py::object value_to_python(const MapWrapper& metadata, const MapWrapper::Key& key) {
    py::object result;
    vorn::data_wrappers::v2::visit_metadata_value_types([&](auto tag) {
        using T = typename decltype(tag)::type;
        if (key.type != typeid(T)) {
            return false;
        }
        T* value = nullptr;
        if (!metadata.extract(key.name, value)) {
            throw std::out_of_range("Could not find key '" + key.name + "' in map.");
        }
        result = to_python(*value);
        return true;
    });
    return result;
}

}  // namespace

py::dict metadata_to_dict(const vorn::data_wrappers::v2::Metadata& metadata, const SkippedItemHandler& on_skip) {
    py::dict result;
    for (const auto& key : metadata.get_keys()) {
        try {
            py::object value = value_to_python(metadata, key);
            if (value) {
                // Keys are text from the server too: decoded strictly as well.
                result[py::str(key.name)] = value;
            }
        } catch (const std::exception& error) {
            if (!on_skip) {
                throw;
            }
            on_skip(key.name, error.what());
        }
    }
    return result;
}

}  // namespace pelmora
