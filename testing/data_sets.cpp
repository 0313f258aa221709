/*
 * Out-of-line string and table overloads of owned_data_set, each moving its argument into a new
 * DataSetData that owns it.
 */
#include "testing/data_sets.h"

namespace testkit {

using vorn::data_wrappers::v2::DataSetData;

DataSetData owned_data_set(std::string text) {
    DataSetData data_set;
    data_set.own(std::move(text));
    return data_set;
}

DataSetData owned_data_set(vorn::data_wrappers::v2::DataTable table) {
    DataSetData data_set;
    data_set.own(std::move(table));
    return data_set;
}

}  // namespace testkit
