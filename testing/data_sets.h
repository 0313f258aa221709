#pragma once

// Data sets that own what they hold, for building reads by hand. Inline, so
// that tests of the lower layers use them without linking the test kit.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "vorn/data_wrappers/data_set.h"
#include "vorn/data_wrappers/data_table.h"

namespace testkit {

/// A data set owning @p values; a @p rows x @p cols matrix when a shape is given.
template <typename E>
vorn::data_wrappers::v2::DataSetData owned_data_set(std::vector<E> values, uint64_t rows = 0, uint64_t cols = 0) {
    vorn::data_wrappers::v2::DataSetData data_set;
    data_set.own(std::move(values), rows, cols);
    return data_set;
}

/// An owned-string data set holding @p text.
inline vorn::data_wrappers::v2::DataSetData owned_data_set(std::string text) {
    vorn::data_wrappers::v2::DataSetData data_set;
    data_set.own(std::move(text));
    return data_set;
}

/// A table data set holding @p table's rows.
inline vorn::data_wrappers::v2::DataSetData owned_data_set(vorn::data_wrappers::v2::DataTable table) {
    vorn::data_wrappers::v2::DataSetData data_set;
    data_set.own(std::move(table));
    return data_set;
}

}  // namespace testkit
