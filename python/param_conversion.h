#pragma once

/// @file
/// The values of the dictionary given to `Trellan.set_params`, typed for the
/// library's client parameters.

#include <string>
#include <typeindex>
#include <utility>

#include <pybind11/pybind11.h>

#include "vorn/data_wrappers/metadata.h"

namespace pelmora {

/// The type the value of parameter `key` must have: looked up among the
/// registered client options first, then among the library's own client
/// parameters. Null for a key neither knows. The tables are built when the
/// module is loaded and never change.
const std::type_index* find_param_type(const std::string& key);

/// Converts `value` to `type` and stores it under `key`, replacing any entry.
///
/// A string parameter takes a `str`, or a `list` of `str` joined by
/// `str_list_to_std_string`; any other value stores the empty string. bool,
/// 32- and 64-bit integer, float and double parameters take what the binding
/// library converts to that type (no `float` for an integer, no negative
/// number for an unsigned one, nothing out of range). A type other than these
/// stores nothing.
///
/// Runs with the interpreter lock held.
/// @throws std::runtime_error "Could not convert python list to string." for a
///         list holding something other than a `str`.
/// @throws std::invalid_argument "it holds a NUL character." for a text
///         holding one, which would end there wherever it travels on.
/// @throws pybind11::cast_error for a value that cannot be converted (also a
///         str that cannot be encoded as UTF-8).
/// @throws pybind11::error_already_set for a failure that is not the value's:
///         a MemoryError, or a KeyboardInterrupt raised while the value's
///         `__index__` or `__bool__` ran, passes on unchanged.
void convert_param_value(vorn::data_wrappers::v2::Metadata& params, const std::string& key, pybind11::handle value,
                         std::type_index type);

/// What a value of a parameter of @p type must be, as the text of a refusal
/// says it: "a bool", "an int from 0 to 4294967295", ...
std::string expected_param_value(std::type_index type);

/// The items joined by one blank, an empty item adding nothing to an empty
/// text; true when every item was a `str`. At the first item that is not, the
/// result is false with the text joined so far.
/// @throws pybind11::cast_error for a `str` that cannot be encoded as UTF-8.
std::pair<bool, std::string> str_list_to_std_string(const pybind11::list& items);

}  // namespace pelmora
