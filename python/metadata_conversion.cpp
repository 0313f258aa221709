#include "python/metadata_conversion.h"

#include <string>
#include <type_traits>

namespace py = pybind11;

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

}  // namespace

py::dict metadata_to_dict(const vorn::data_wrappers::v2::Metadata& metadata, const SkippedItemHandler& on_skip) {
    py::dict result;
    // Visits the entries in place: copying the key list first was a large
    // share of collecting short reads.
    metadata.visit_entries([&](const std::string& key, const auto& value) {
        try {
            // Keys are text from the server too: decoded strictly as well.
            result[py::str(key)] = to_python(value);
        } catch (const py::error_already_set& error) {
            if (!on_skip || !is_undecodable_text(error)) {
                throw;
            }
            on_skip(key, error.what());
        }
    });
    return result;
}

}  // namespace pelmora
