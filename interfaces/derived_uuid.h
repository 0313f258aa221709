#pragma once
/**
 * @file derived_uuid.h
 * @brief Name-based strand identifiers for the sub-reads of a read.
 */

#include <cstdint>
#include <string>

namespace interfaces {

/**
 * @brief The RFC 4122 version-5 (SHA-1, name-based) identifier of @p name in one of the two
 *        sub-read namespaces, as 36 lower-case characters in 8-4-4-4-12 form.
 *
 * Index 0 names a clone and the front part a split leaves in the read; index 1 names the rear
 * part a split returns. The same name and index always give the same text.
 *
 * @throws std::out_of_range for an index other than 0 and 1.
 */
std::string generate_dervived_uuid(const std::string& name, uint64_t namespace_index);

}  // namespace interfaces
