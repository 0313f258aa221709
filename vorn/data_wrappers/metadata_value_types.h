#pragma once

/// @file
/// The twelve value types a metadata map can hold, and a visitor over them.
///
/// Every typed operation of `MapWrapper` is limited to these types, so no
/// other type can ever be stored. The 8- and 64-bit types are spelled as the
/// fixed-width aliases resolve on LP64 Linux (`signed char`, `long`, ...).

#include <cstdint>
#include <string>
#include <type_traits>
#include <utility>

namespace vorn::data_wrappers::v2 {

/// Carries one value type through a visitor without carrying a value.
template <typename T>
struct ValueTypeTag {
    using type = T;
};

namespace detail {

template <typename... Ts>
struct TypeList {};

// The order in which values are recognised when they are turned into text.
using MetadataValueTypes = TypeList<std::string, bool, int8_t, uint8_t, int16_t, uint16_t, int32_t, uint32_t, int64_t,
                                    uint64_t, float, double>;

template <typename T, typename List>
struct ListContains;

template <typename T, typename... Ts>
struct ListContains<T, TypeList<Ts...>> : std::bool_constant<(std::is_same_v<T, Ts> || ...)> {};

template <typename Visitor, typename... Ts>
bool visit_until_true(Visitor&& visitor, TypeList<Ts...> /*types*/) {
    return (visitor(ValueTypeTag<Ts>{}) || ...);
}

}  // namespace detail

static_assert(std::is_same_v<int64_t, long> && std::is_same_v<uint64_t, unsigned long>,
              "metadata values assume an LP64 platform");

/// True for exactly the twelve metadata value types.
template <typename T>
inline constexpr bool is_metadata_value_type_v = detail::ListContains<T, detail::MetadataValueTypes>::value;

/// Calls `visitor(ValueTypeTag<T>{})` for each value type in the order string,
/// bool, int8, uint8, int16, uint16, int32, uint32, int64, uint64, float,
/// double, stopping at the first call that returns true.
/// @returns whether any call returned true.
template <typename Visitor>
bool visit_metadata_value_types(Visitor&& visitor) {
    return detail::visit_until_true(std::forward<Visitor>(visitor), detail::MetadataValueTypes{});
}

}  // namespace vorn::data_wrappers::v2
