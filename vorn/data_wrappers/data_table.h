#pragma once

/// @file
/// `DataTable`: rows of a fixed layout of named, typed columns.

#include <cstddef>
#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "vorn/data_wrappers/array_views.h"
#include "vorn/data_wrappers/data_set_type.h"

namespace vorn::data_wrappers::v2 {

/// One column of a table.
struct Field {
    std::string name;
    /// Code 0 to 10.
    DataSetType type = DataSetType::none;
    /// Bytes of the value; a fixed-size string's terminating NUL is not counted.
    uint64_t size = 0;
    /// Byte offset of the value within a row.
    uint64_t offset = 0;
};

/// Rows of named, typed columns, back to back in `row_data`.
///
/// `add_field` grows `row_size`; the table's user then rounds `row_size` up to
/// a multiple of 8, sets `num_rows` and sizes `row_data` to exactly
/// `num_rows` × `row_size` bytes. Copies are deep.
struct DataTable {
    std::vector<uint8_t> row_data;
    /// The columns in the order they were added.
    std::vector<Field> fields;
    /// Column name to position in `fields`.
    std::map<std::string, size_t> field_index;
    uint64_t row_size = 0;
    uint64_t num_rows = 0;

    /// Appends a column, aligned to its size (a fixed-size string to 4 bytes
    /// and followed by one NUL byte). A `size` of 0 stands for the element
    /// size of `type`. A name that is already present then names the new
    /// column; the earlier one keeps its bytes, reachable only by position.
    /// @throws std::runtime_error "Invalid data type for data table field.",
    /// "Specified type size does not match actual type size." or "Must specify
    /// a size for string fields."; the table is then unchanged.
    void add_field(const std::string& name, DataSetType type, size_t size);

    /// A view of column `name` as elements of T, one per row. Only the byte
    /// size is compared with T, not the type code.
    /// @throws std::out_of_range "map::at" for a name the table lacks.
    /// @throws std::runtime_error "VecView type not compatible with field
    /// type." when the column's size is not sizeof(T), and the errors of
    /// `VecView` construction.
    /// @throws std::out_of_range "Table rows exceed the row bytes." when
    /// `row_data` is too short for `num_rows` rows.
    template <typename T>
    VecView<T> view_field(const std::string& name) {
        return make_field_view<T>(name, row_data.empty() ? nullptr : row_data.data());
    }

    template <typename T>
    VecView<const T> view_field(const std::string& name) const {
        return make_field_view<const T>(name, row_data.empty() ? nullptr : row_data.data());
    }

private:
    template <typename T, typename Byte>
    VecView<T> make_field_view(const std::string& name, Byte* rows_start) const {
        const Field& field = fields.at(field_index.at(name));
        if (field.size != sizeof(T)) {
            throw std::runtime_error("VecView type not compatible with field type.");
        }
        VecView<T> view(rows_start ? reinterpret_cast<T*>(rows_start + field.offset) : nullptr, num_rows,
                        row_size / sizeof(T));
        check_rows_fit(field);
        return view;
    }

    // Keeps a view of a table whose user broke the row invariant from
    // reaching past the row bytes.
    void check_rows_fit(const Field& field) const;
};

}  // namespace vorn::data_wrappers::v2
