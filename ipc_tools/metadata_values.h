#pragma once

// Reading a read's metadata by exact type for the wire builders. A value
// stored with another type than the one asked for counts as absent, or as an
// error where the caller says so.

#include <stdexcept>
#include <string>

#include "vorn/data_wrappers/metadata.h"

namespace ipc_tools::metadata_values {

/// The error of a required key that is absent or of another type.
inline std::out_of_range key_not_found(const std::string& key) {
    return std::out_of_range("Key '" + key + "' not found.");
}

/// The value of @p key. @throws std::out_of_range "Key '<key>' not found."
/// when it is absent or of another type.
template <typename T>
const T& required(const vorn::data_wrappers::v2::Metadata& metadata, const std::string& key) {
    T* value = nullptr;
    if (!metadata.extract(key, value)) {
        throw key_not_found(key);
    }
    return *value;
}

/// The value of @p key, or null when it is absent.
/// @throws std::out_of_range "Key '<key>' not found." when it is of another type.
template <typename T>
const T* optional(const vorn::data_wrappers::v2::Metadata& metadata, const std::string& key) {
    if (!metadata.exists(key)) {
        return nullptr;
    }
    return &required<T>(metadata, key);
}

/// The value of @p key, or T's zero (false, 0, empty) when it is absent or of
/// another type. Never throws except std::bad_alloc.
template <typename T>
T or_default(const vorn::data_wrappers::v2::Metadata& metadata, const std::string& key) {
    T* value = nullptr;
    return metadata.extract(key, value) ? *value : T{};
}

}  // namespace ipc_tools::metadata_values
