#pragma once

/// @file
/// How a lenient conversion reports the items it leaves out.

#include <functional>
#include <string>

namespace pelmora {

/// Told about each item (a metadata key or a data-set name) that could not be
/// converted and was left out, with the reason. Conversions given none raise
/// instead of leaving anything out.
using SkippedItemHandler = std::function<void(const std::string& item, const std::string& reason)>;

}  // namespace pelmora
