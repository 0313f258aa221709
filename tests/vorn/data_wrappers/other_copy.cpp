// Built into a shared library together with its own copy of the data-wrapper
// sources and hidden symbols, as the Python module is: values and owners made
// here carry this copy's type-erasure handlers and type information.
#include "every_value_type.h"
#include "vorn/data_wrappers/data_set.h"

namespace v2 = vorn::data_wrappers::v2;

extern "C" __attribute__((visibility("default"))) void fill_from_other_copy(v2::Metadata& metadata) {
    insert_every_value_type(metadata);
}

extern "C" __attribute__((visibility("default"))) void own_text_in_other_copy(v2::DataSetData& data_set,
                                                                              const char* text) {
    data_set.own(std::string(text));
}
