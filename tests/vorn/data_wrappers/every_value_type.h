#pragma once

#include "vorn/data_wrappers/metadata.h"

// One entry of each of the twelve value types. Inline, so each binary that
// includes it stores the values through its own compiled copy.
inline void insert_every_value_type(vorn::data_wrappers::v2::Metadata& metadata) {
    metadata.insert("bool", true);
    metadata.insert<int8_t>("int8", -5);
    metadata.insert<uint8_t>("uint8", 200);
    metadata.insert<int16_t>("int16", -300);
    metadata.insert<uint16_t>("uint16", 300);
    metadata.insert<int32_t>("int32", -70000);
    metadata.insert<uint32_t>("uint32", 70000);
    metadata.insert<int64_t>("int64", -1);
    metadata.insert<uint64_t>("uint64", 1);
    metadata.insert("float", 1.5f);
    metadata.insert("double", 2.5);
    metadata.insert("string", "a text long enough to live outside the small buffer");
}
