#pragma once

/**
 * @file wire_field_size.h
 * @brief The size of a wire-table field that a reply may leave out.
 */

#include <cstdint>

#include <flatbuffers/flatbuffers.h>

namespace trellan {

/** The elements of @p values, 0 when the field is absent. Takes a
 *  flatbuffers::String too (a vector of char): its characters. */
template <typename T>
uint64_t size_or_zero(const flatbuffers::Vector<T>* values) {
    return values == nullptr ? 0 : values->size();
}

}  // namespace trellan
