/*
 * Lays out the columns of a table of fixed-size rows. add_field places each new field after the
 * earlier ones at an aligned offset and grows row_size; check_rows_fit confirms that a field's
 * value in every row lies inside row_data before the rows are read.
 */
#include "vorn/data_wrappers/data_table.h"

namespace vorn::data_wrappers::v2 {

namespace {

bool is_numeric(DataSetType type) {
    return numeric_element_size(type) != 0;
}

// The NUL byte that follows a fixed-size string in the row.
constexpr uint64_t string_terminator_size = 1;
constexpr uint64_t string_alignment = 4;

}  // namespace

void DataTable::add_field(const std::string& name, DataSetType type, size_t size) {
    if (!is_numeric(type) && type != DataSetType::fixed_string) {
        throw std::runtime_error("Invalid data type for data table field.");
    }
    const bool is_string = type == DataSetType::fixed_string;
    if (size != 0 && !is_string && size != numeric_element_size(type)) {
        throw std::runtime_error("Specified type size does not match actual type size.");
    }
    if (size == 0 && is_string) {
        throw std::runtime_error("Must specify a size for string fields.");
    }
    const uint64_t field_size = size != 0 ? size : numeric_element_size(type);
    const uint64_t alignment = is_string ? string_alignment : field_size;
    // Rounds row_size up to the alignment: with row_size 5 and an int32 field, offset is (5 + 3) /
    // 4 × 4 = 8, so row_size becomes 12.
    const uint64_t offset = (row_size + alignment - 1) / alignment * alignment;

    fields.push_back(Field{name, type, field_size, offset});
    // If the index insert throws, the new field is removed so fields and field_index stay in step
    // and row_size is unchanged; a repeated name re-points the index to the newest field.
    try {
        field_index[name] = fields.size() - 1;
    } catch (...) {
        fields.pop_back();
        throw;
    }
    // A string field also takes its NUL: 10 characters at offset 0 give row_size 11.
    row_size = offset + field_size + (is_string ? string_terminator_size : 0);
}

void DataTable::check_rows_fit(const Field& field) const {
    if (num_rows == 0) {
        return;
    }
    // Divides instead of multiplying so that no row count can overflow the test.
    const uint64_t first_value_end = field.offset + field.size;
    // Trace: offset 4, size 4, row_size 12, 36 row bytes: (36 − 8) / 12 = 2, so 3 rows fit and 4
    // do not.
    const bool fits = first_value_end <= row_data.size() &&
                      (row_size == 0 || num_rows - 1 <= (row_data.size() - first_value_end) / row_size);
    if (!fits) {
        throw std::out_of_range("Table rows exceed the row bytes.");
    }
}

}  // namespace vorn::data_wrappers::v2
