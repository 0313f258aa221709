#pragma once

/// @file
/// Strided views over memory they do not own: `VecView` (one column or array)
/// and `MatView` (a two-dimensional block). A view is valid only while the
/// memory it looks at is neither resized nor destroyed.

#include <cstddef>
#include <cstdint>
#include <sstream>
#include <stdexcept>
#include <string>

namespace vorn::data_wrappers::v2 {

/// A one-dimensional view: element i lies i × `stride` elements after `data`.
/// `VecView<const T>` is the read-only form.
template <typename T>
struct VecView {
    T* data;
    uint64_t size;
    /// Distance between consecutive elements, in elements of T.
    uint64_t stride;

    /// @throws std::runtime_error "Stride cannot be zero." or
    /// "Cannot view nullptr with size > 0"; a null `data` with size 0 is a
    /// valid empty view.
    VecView(T* view_data, uint64_t view_size, uint64_t view_stride)
            : data(view_data), size(view_size), stride(view_stride) {
        if (stride == 0) {
            throw std::runtime_error("Stride cannot be zero.");
        }
        if (data == nullptr && size > 0) {
            throw std::runtime_error("Cannot view nullptr with size > 0");
        }
    }

    /// Element `i`, unchecked like `std::vector::operator[]`.
    T& operator[](uint64_t i) const { return data[i * stride]; }
};

/// A two-dimensional view: element (r, c) lies r × `row_stride` + c ×
/// `col_stride` elements after `data`. Strides are signed, so a view may walk
/// backwards.
template <typename T>
struct MatView {
    T* data;
    uint64_t rows;
    uint64_t cols;
    int64_t row_stride;
    int64_t col_stride;

    /// A view of the given shape and strides; `data` and the shape are taken
    /// as they are.
    /// @throws std::runtime_error "Strides (<row>,<col>) cannot be zero."
    static MatView view(T* data, size_t rows, size_t cols, size_t row_stride, size_t col_stride) {
        if (row_stride == 0 || col_stride == 0) {
            throw std::runtime_error("Strides (" + std::to_string(row_stride) + "," + std::to_string(col_stride) +
                                     ") cannot be zero.");
        }
        return MatView{data, rows, cols, static_cast<int64_t>(row_stride), static_cast<int64_t>(col_stride)};
    }

    /// The block of `num_rows` × `num_cols` elements starting at
    /// (`first_row`, `first_col`), taking every `row_step`-th row and
    /// `col_step`-th column. A step given as the two's-complement form of a
    /// negative number walks backwards.
    /// @throws std::runtime_error "Strides (<row>,<col>) cannot be zero." when a
    /// resulting stride is 0.
    /// @throws std::out_of_range "MatView submatrix cannot access wider memory
    /// than parent matrix: ..." when the block reaches outside this view.
    MatView submatrix(size_t first_row, size_t first_col, size_t num_rows, size_t num_cols, size_t row_step,
                      size_t col_step) const {
        // Unsigned arithmetic wraps, which gives the two's-complement result
        // for negative strides without undefined behaviour.
        const auto new_row_stride = static_cast<int64_t>(row_step * static_cast<uint64_t>(row_stride));
        const auto new_col_stride = static_cast<int64_t>(col_step * static_cast<uint64_t>(col_stride));
        if (new_row_stride == 0 || new_col_stride == 0) {
            throw std::runtime_error("Strides (" + std::to_string(new_row_stride) + "," +
                                     std::to_string(new_col_stride) + ") cannot be zero.");
        }
        const uintptr_t new_start =
                address(data) + offset_bytes(first_row, row_stride) + offset_bytes(first_col, col_stride);
        const Span parent = span(address(data), rows, cols, row_stride, col_stride);
        const Span child = span(new_start, num_rows, num_cols, new_row_stride, new_col_stride);
        if (child.high > parent.high || child.low < parent.low) {
            std::ostringstream message;
            message << "MatView submatrix cannot access wider memory than parent matrix: full range is "
                    << as_pointer(parent.low) << ".." << as_pointer(parent.high) << ", sub-range is "
                    << as_pointer(child.low) << ".." << as_pointer(child.high) << ".";
            throw std::out_of_range(message.str());
        }
        return MatView{reinterpret_cast<T*>(new_start), num_rows, num_cols, new_row_stride, new_col_stride};
    }

    /// Element (`row`, `col`), unchecked.
    T& operator()(uint64_t row, uint64_t col) const {
        return *reinterpret_cast<T*>(address(data) + offset_bytes(row, row_stride) + offset_bytes(col, col_stride));
    }

private:
    struct Span {
        uintptr_t low;
        uintptr_t high;
    };

    static uintptr_t address(T* pointer) { return reinterpret_cast<uintptr_t>(pointer); }
    static const void* as_pointer(uintptr_t value) { return reinterpret_cast<const void*>(value); }

    static uintptr_t offset_bytes(uint64_t index, int64_t stride) {
        return index * static_cast<uint64_t>(stride) * sizeof(T);
    }

    // Lowest and highest address of the first elements of the first and last
    // row, widened by the last column on the side the column stride walks to.
    static Span span(uintptr_t start, uint64_t num_rows, uint64_t num_cols, int64_t rs, int64_t cs) {
        const uintptr_t last_row = start + offset_bytes(num_rows - 1, rs);
        Span result{start < last_row ? start : last_row, start < last_row ? last_row : start};
        if (cs > 0) {
            result.high += offset_bytes(num_cols - 1, cs);
        } else {
            result.low += offset_bytes(num_cols - 1, cs);
        }
        return result;
    }
};

}  // namespace vorn::data_wrappers::v2
