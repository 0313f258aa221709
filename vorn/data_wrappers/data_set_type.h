#pragma once

/// @file
/// Element type codes of data sets and table fields.

#include <cstdint>
#include <type_traits>

namespace vorn::data_wrappers::v2 {

/// Element type of a data set or table field. The numbering is fixed: it is
/// exchanged with the Python module and is not the order of metadata types.
enum class DataSetType : int32_t {
    int8 = 0,
    int16 = 1,
    int32 = 2,
    int64 = 3,
    uint8 = 4,
    uint16 = 5,
    uint32 = 6,
    uint64 = 7,
    float32 = 8,
    float64 = 9,
    /// A table field of a stated number of characters, followed in the row by one NUL.
    fixed_string = 10,
    /// A data set holding one text.
    owned_string = 11,
    /// A data set holding a `DataTable`.
    table = 12,
    /// An empty data set.
    none = 13,
};

/// The code of an array element type; defined for the ten numeric types only.
template <typename E>
struct DataSetTypeOf;
template <>
struct DataSetTypeOf<int8_t> : std::integral_constant<DataSetType, DataSetType::int8> {};
template <>
struct DataSetTypeOf<int16_t> : std::integral_constant<DataSetType, DataSetType::int16> {};
template <>
struct DataSetTypeOf<int32_t> : std::integral_constant<DataSetType, DataSetType::int32> {};
template <>
struct DataSetTypeOf<int64_t> : std::integral_constant<DataSetType, DataSetType::int64> {};
template <>
struct DataSetTypeOf<uint8_t> : std::integral_constant<DataSetType, DataSetType::uint8> {};
template <>
struct DataSetTypeOf<uint16_t> : std::integral_constant<DataSetType, DataSetType::uint16> {};
template <>
struct DataSetTypeOf<uint32_t> : std::integral_constant<DataSetType, DataSetType::uint32> {};
template <>
struct DataSetTypeOf<uint64_t> : std::integral_constant<DataSetType, DataSetType::uint64> {};
template <>
struct DataSetTypeOf<float> : std::integral_constant<DataSetType, DataSetType::float32> {};
template <>
struct DataSetTypeOf<double> : std::integral_constant<DataSetType, DataSetType::float64> {};

template <typename E>
inline constexpr DataSetType data_set_type_of_v = DataSetTypeOf<std::remove_const_t<E>>::value;

/// Bytes per element of the numeric codes 0 to 9; 0 for every other code,
/// whose size depends on the data (string length, row size).
constexpr uint64_t numeric_element_size(DataSetType type) {
    switch (type) {
        case DataSetType::int8:
        case DataSetType::uint8:
            return 1;
        case DataSetType::int16:
        case DataSetType::uint16:
            return 2;
        case DataSetType::int32:
        case DataSetType::uint32:
        case DataSetType::float32:
            return 4;
        case DataSetType::int64:
        case DataSetType::uint64:
        case DataSetType::float64:
            return 8;
        default:
            return 0;
    }
}

}  // namespace vorn::data_wrappers::v2
