#pragma once

/// @file
/// The data sets of a read: typed arrays, owned texts and tables, each with
/// its own metadata, held in a `DatasetMap` by data-set id.

#include <cstdint>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "vorn/data_wrappers/array_views.h"
#include "vorn/data_wrappers/data_set_type.h"
#include "vorn/data_wrappers/data_table.h"
#include "vorn/data_wrappers/metadata.h"

/// The data-set ids of a read.
enum class dataset : int32_t {
    /// Raw signal: int16 samples.
    raw_data = 0,
    /// Called bases: an owned string.
    sequence = 1,
    /// Quality characters of the called bases: an owned string.
    qstring = 2,
    /// Move table: uint8, one-dimensional.
    movement = 3,
    /// Base-modification probabilities: uint8, one row per base, one column
    /// per entry of the modification alphabet.
    base_mod_probs = 4,
    /// The alignment-results table.
    align_results = 5,
};

namespace vorn::data_wrappers::v2 {

namespace detail {
inline void* owned_storage_start(std::string& text) {
    return text.data();
}
inline void* owned_storage_start(DataTable& table) {
    return table.row_data.data();
}
template <typename E>
void* owned_storage_start(std::vector<E>& values) {
    return values.data();
}
}  // namespace detail

/// One data set: a typed array, an owned string or a table, with its shape,
/// table fields, the owner of its storage and its own metadata.
///
/// States: empty (type none, everything null or 0); owned string; table;
/// owned array; borrowed (no owner: `data` points into the caller's memory,
/// which must outlive the data set). `data` and `text` stay valid as long as
/// the owner lives, also when the data set is moved.
class DataSetData {
public:
    /// Owns the storage `data` points into. The virtual operations are, in
    /// order: destructor, `clone`, `data_ptr`.
    class OwnerBase {
    public:
        virtual ~OwnerBase() = default;
        /// An owner of a deep copy of the owned object.
        virtual std::unique_ptr<OwnerBase> clone() const = 0;
        /// The first element of the owned storage, writable.
        virtual void* data_ptr() = 0;

    protected:
        OwnerBase() = default;
        OwnerBase(const OwnerBase&) = default;
        OwnerBase& operator=(const OwnerBase&) = default;
    };

    /// Owns one T by value: `std::string`, `DataTable` or `std::vector` of a
    /// numeric element type.
    template <typename T>
    class OwnerType final : public OwnerBase {
    public:
        explicit OwnerType(T&& owned) : value(std::move(owned)) {}
        explicit OwnerType(const T& owned) : value(owned) {}

        std::unique_ptr<OwnerBase> clone() const override { return std::make_unique<OwnerType>(value); }
        void* data_ptr() override { return detail::owned_storage_start(value); }

        T value;
    };

    /// The first element, character or row byte; null when empty.
    void* data = nullptr;
    /// The owned text of an owned-string data set; null otherwise.
    std::string* text = nullptr;
    DataSetType type = DataSetType::none;
    /// Bytes per element: the numeric size, length + 1 for an owned string,
    /// the row size for a table.
    uint64_t element_size = 0;
    /// Elements: 1 for an owned string, rows of a table, values of an array
    /// (`rows` × `cols` for a two-dimensional one).
    uint64_t count = 0;
    /// Shape of a two-dimensional array stored row after row; both 0 otherwise.
    uint64_t rows = 0;
    uint64_t cols = 0;
    /// A copy of the table's columns for a table data set.
    std::vector<Field> fields;
    /// Null when `data` points into memory the data set does not own.
    std::unique_ptr<OwnerBase> owner;
    /// Values that describe this data set only.
    Metadata metadata;

    DataSetData() = default;
    /// Copies the shape, fields and metadata; storage the source owns is
    /// duplicated through its owner's `clone`, storage it borrows is shared.
    DataSetData(const DataSetData& other);
    /// Takes over `other`'s storage and metadata and leaves `other` empty.
    /// Never copies the data.
    DataSetData(DataSetData&& other);
    ~DataSetData() = default;

    /// As the copy constructor; on failure this data set is unchanged.
    DataSetData& operator=(const DataSetData& other);
    /// As the move constructor; this data set's former contents are released.
    DataSetData& operator=(DataSetData&& other) noexcept;

    /// Back to the empty state, metadata included.
    void clear() noexcept;

    /// Makes this an owned string holding `text`; `text` is left empty.
    /// Replaces whatever the data set held, its metadata included.
    void own(std::string&& text);

    /// Makes this a table data set holding `table` without copying its rows;
    /// `table` is left empty. Replaces whatever the data set held, its
    /// metadata included.
    void own(DataTable&& table);

    /// Makes this an owned array of `values` without copying them; pass
    /// `rows` and `cols` for a two-dimensional array stored row after row.
    /// Replaces whatever the data set held, its metadata included.
    /// @throws std::invalid_argument "Array shape does not match its number of
    /// values." when a shape is given and `rows` × `cols` differs from the
    /// number of values; the data set is then unchanged.
    template <typename E>
    void own(std::vector<E>&& values, uint64_t shape_rows = 0, uint64_t shape_cols = 0) {
        constexpr DataSetType element_type = data_set_type_of_v<E>;
        const uint64_t value_count = values.size();
        if ((shape_rows != 0 || shape_cols != 0) && shape_rows * shape_cols != value_count) {
            throw std::invalid_argument("Array shape does not match its number of values.");
        }
        // Moving a vector keeps its element buffer where it is.
        auto new_owner = std::make_unique<OwnerType<std::vector<E>>>(std::move(values));
        values.clear();
        clear();
        data = new_owner->data_ptr();
        type = element_type;
        element_size = sizeof(E);
        count = value_count;
        rows = shape_rows;
        cols = shape_cols;
        owner = std::move(new_owner);
    }

    /// The first of `count` elements of type E.
    /// @throws std::runtime_error "Invalid array type requested." when the
    /// data set's type is not E's code.
    template <typename E>
    E* get_array() {
        check_element_type(data_set_type_of_v<E>);
        return static_cast<E*>(data);
    }

    template <typename E>
    const E* get_array() const {
        check_element_type(data_set_type_of_v<E>);
        return static_cast<const E*>(data);
    }

    /// The elements seen as a matrix of `view_rows` rows of `view_cols`
    /// elements, row after row (row stride `view_cols`, or 1 for fewer than two
    /// columns; column stride 1).
    /// @throws std::runtime_error "Invalid array type requested." as
    /// `get_array`.
    /// @throws std::out_of_range "Matrix view exceeds the data set." when the
    /// matrix holds more elements than `count`.
    template <typename E>
    MatView<const E> view_matrix(uint64_t view_rows, uint64_t view_cols) const {
        const E* first = get_array<E>();
        check_matrix_fits(view_rows, view_cols);
        return MatView<const E>::view(first, view_rows, view_cols, view_cols > 1 ? view_cols : 1, 1);
    }

private:
    void check_element_type(DataSetType requested) const;
    void check_matrix_fits(uint64_t view_rows, uint64_t view_cols) const;
};

}  // namespace vorn::data_wrappers::v2

/// The data sets of one read, at most one per id, walked in ascending id.
using DatasetMap = std::map<dataset, vorn::data_wrappers::v2::DataSetData>;
