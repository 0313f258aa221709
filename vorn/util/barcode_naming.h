#pragma once

/**
 * @file barcode_naming.h
 * @brief Normalised barcode names from a kit's name pattern, and dual-barcode names.
 *
 * A name pattern is printf-like text holding exactly one conversion: "%", optional decimal
 * digits (flags and width), "i". Every other character is copied as it stands, so
 * "barcode%02i" with index 5 names "barcode05".
 *
 * A dual barcode name joins an outer and an inner barcode:
 * "barcode_external" + outer number text + "_internal" + inner number text,
 * for example "barcode_external05_internal11".
 *
 * All functions are stateless and thread-safe.
 */

#include <cstdint>
#include <string>

namespace vorn::util::barcode_naming {

/** Prefix of a dual barcode name, up to the outer barcode's number text. */
extern const std::string DUAL_BARCODE_OUTER_PREFIX;
/** Separator between the outer and the inner number text of a dual barcode name. */
extern const std::string DUAL_BARCODE_INNER_PREFIX;

/** Widest field a pattern may ask for ("%064i" is the widest accepted). Patterns come from
 *  the server; the bound keeps one from making the client format gigabyte-sized names. */
constexpr int MAX_PATTERN_FIELD_WIDTH = 64;

/**
 * @brief Fills @p pattern with @p index.
 *
 * With @p naming_flag set, index 12 gets "a" appended to the whole name ("barcode12a");
 * for every other index the flag has no effect.
 *
 * @throws std::runtime_error "Invalid normalised pattern: " + pattern when the pattern does not
 *         hold exactly one "%", when that "%" is not followed by decimal digits and "i", or when
 *         the digits ask for a field wider than MAX_PATTERN_FIELD_WIDTH.
 * @throws std::runtime_error "Error during formatting." when formatting fails.
 */
std::string generate_normalised_id(const std::string& pattern, int32_t index, bool naming_flag);

/**
 * @brief The dual name of two barcodes: only the last two characters of each id count,
 *        so "barcode05" and "barcode11" give "barcode_external05_internal11".
 *
 * @throws std::out_of_range when an id is shorter than two characters (outer id checked first).
 */
std::string generate_dual_normalised_id(const std::string& outer_id, const std::string& inner_id);

/**
 * @brief Splits a dual barcode name into the names of its two barcodes.
 *
 * Without a pattern (null) the outputs are the name's own tokens ("external05", "internal11").
 * With a pattern, each token's number (an optional "-", digits, an optional trailing "a" that
 * acts as the naming flag) is formatted with generate_normalised_id.
 *
 * @return true when @p name is a dual name and both outputs were set; false otherwise, with
 *         both outputs unchanged.
 * @throws the exceptions of generate_normalised_id, with both outputs unchanged.
 */
bool extract_dual_barcodes(const std::string& name, const std::string* pattern, std::string& outer, std::string& inner);

}  // namespace vorn::util::barcode_naming
