#pragma once

/// @file
/// Typed key/value maps: `MapWrapper` and the `Metadata` every read, data set,
/// client and basecalling configuration carries.
///
/// Keys are any text and are kept in byte-wise order. Each value is one of
/// twelve types (see metadata_value_types.h); a value of one type never reads
/// as another, so a 32-bit signed 5 and a 32-bit unsigned 5 are different
/// values.
///
/// Two independently compiled copies of this code may share one process (the
/// library and the Python module) and exchange maps. Value types are
/// therefore compared by `std::type_info` equality, which compares type names,
/// so a value stored by one copy reads in the other.

#include <any>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <typeindex>
#include <typeinfo>
#include <utility>

#include "vorn/data_wrappers/metadata_value_types.h"

#ifndef __cpp_rtti
#error "Metadata values made by another compiled copy are recognised by type name: build with RTTI."
#endif

namespace vorn::data_wrappers::v2 {

/// Allowed key texts, each with the one value type allowed under it.
using MetadataSchema = std::map<std::string, std::type_index>;

/// A string-keyed map of values of the twelve metadata types.
///
/// Always holds a map: a moved-from or cleared wrapper is empty and usable.
/// Copies are deep. A pointer from `extract` stays valid until that entry's
/// value is replaced or removed or the map is destroyed; moving or swapping
/// wrappers keeps it valid (it then refers to the entry in its new owner).
///
/// No operation locks: const operations may run concurrently, modifications
/// need exclusive access.
class MapWrapper {
public:
    /// One entry of `get_keys`: the key text and the run-time type of its value.
    struct Key {
        std::string name;
        const std::type_info& type;
    };

    MapWrapper();
    MapWrapper(const MapWrapper& other);
    /// Takes over `other`'s entries without copying; `other` gets a new empty map.
    MapWrapper(MapWrapper&& other);
    ~MapWrapper();

    /// Deep copy; on allocation failure neither map changes.
    MapWrapper& operator=(const MapWrapper& other);
    /// This wrapper takes `other`'s entries; `other` is left with a new empty map.
    MapWrapper& operator=(MapWrapper&& other);

    void clear() noexcept;
    bool empty() const noexcept;
    uint64_t size() const noexcept;
    /// Exchanges the two maps; copies and allocates nothing.
    void swap(MapWrapper& other) noexcept;

    /// Whether an entry of `key` exists, whatever its type.
    bool exists(const std::string& key) const noexcept;
    /// The run-time type of the value under `key`, or `typeid(void)` when absent.
    const std::type_info& check_type(const std::string& key) const noexcept;
    /// Erases the entry of `key`.
    /// @throws std::out_of_range "Key '<key>' not found." when there is none.
    void remove(const std::string& key);
    /// Every entry's key and value type, in key order.
    std::list<Key> get_keys() const;

    /// Calls `visitor(key, value)` for every entry in key order, with the value
    /// as a const reference of its stored type (the visitor is instantiated for
    /// each of the twelve). Copies nothing, unlike `get_keys` followed by
    /// `extract`: the path that turns every called read's metadata into
    /// Python dictionaries. Values stored by another compiled copy are visited
    /// too (type identity by name, as `extract`).
    template <typename Visitor>
    void visit_entries(Visitor&& visitor) const {
        for (const auto& entry : *m_map) {
            const std::type_info& type = entry.second.type();
            visit_metadata_value_types([&](auto tag) {
                using T = typename decltype(tag)::type;
                if (type != typeid(T)) {
                    return false;
                }
                visitor(entry.first, *std::any_cast<T>(&entry.second));
                return true;
            });
        }
    }

    /// Equal when both hold the same keys with values of the same types and
    /// equal values. Floats and doubles count as equal when their absolute
    /// difference is below 1e-6 (computed in their own precision), so a NaN or
    /// an infinity never equals anything.
    bool operator==(const MapWrapper& other) const noexcept;

    /// The value of `key` as text: strings unchanged, bool "1"/"0", integers in
    /// decimal (8-bit ones as numbers), float and double as "%f" prints them.
    /// @throws std::out_of_range "Key '<key>' not found." when there is no entry.
    std::string get_as_string(const std::string& key) const;

    /// Writes "{ (k1=v1), (k2=v2) }" in key order ("{}" when empty), with each
    /// value as `get_as_string` gives it; keys and texts are not quoted.
    std::ostream& write_to_stream(std::ostream& out) const;

    /// The entries whose key is not in `schema` or whose value type differs
    /// from the schema's, as key text and value type. With `remove` set those
    /// entries are also erased. An empty schema makes every entry invalid.
    MetadataSchema validate(const MetadataSchema& schema, bool remove);

    /// Stores a copy of `value` as a string, replacing any entry of `key`.
    /// String literals and `const char*` come here, so text is always stored
    /// as `std::string`.
    void insert(const std::string& key, const std::string& value);

    /// Stores a copy of `value` under `key`, replacing any entry of that key
    /// whatever its type; for the eleven non-string value types.
    template <typename T, typename = std::enable_if_t<is_metadata_value_type_v<T> && !std::is_same_v<T, std::string>>>
    void insert(const std::string& key, const T& value) {
        store(key, std::any(value));
    }

    /// Stores `value` under `key` (moved in when given an rvalue; a moved-in
    /// string is left empty), replacing any entry of that key.
    template <typename T, typename = std::enable_if_t<is_metadata_value_type_v<std::decay_t<T>>>>
    void emplace(const std::string& key, T&& value) {
        store(key, std::any(std::in_place_type<std::decay_t<T>>, std::forward<T>(value)));
    }

    /// Copies every entry of `other` in, replacing entries of equal key.
    /// Entries whose keys `other` lacks stay.
    void merge(const MapWrapper& other);

    /// Points `out` at the value of `key` when it is of type `T` and returns
    /// true; `out` may be used to change the stored value in place.
    /// An absent key returns false and leaves `out` untouched; a value of
    /// another type returns false and sets `out` to null. Never throws.
    template <typename T>
    bool extract(const std::string& key, T*& out) const noexcept {
        static_assert(is_metadata_value_type_v<T>, "not a metadata value type");
        const auto entry = m_map->find(key);
        if (entry == m_map->end()) {
            return false;
        }
        // any_cast tests this copy's type-erasure handler first and falls back to
        // comparing type names, which accepts a value stored by another copy.
        out = std::any_cast<T>(&entry->second);
        return out != nullptr;
    }

private:
    void store(const std::string& key, std::any&& value);

    std::unique_ptr<std::map<std::string, std::any>> m_map;
};

/// The metadata of reads, data sets, client parameters and configurations:
/// a `MapWrapper` with typed-key access.
class Metadata : public MapWrapper {
public:
    Metadata() = default;
    Metadata(const Metadata&) = default;
    Metadata(Metadata&&) = default;
    ~Metadata() = default;
    Metadata& operator=(const Metadata&) = default;
    Metadata& operator=(Metadata&&) = default;

    /// Takes over `source`'s entries (`source` gets a new empty map). A
    /// non-empty `schema` then silently drops every entry it does not allow.
    Metadata(MapWrapper&& source, const MetadataSchema& schema);

    /// The value under typed key `K`, by reference: writing through it
    /// changes the stored value.
    /// @throws std::out_of_range "Key '<name>' not found." when the key is
    /// absent or holds a value of another type.
    template <typename K>
    typename K::value_type& get() const {
        typename K::value_type* value = nullptr;
        if (!extract(K::name, value)) {
            throw std::out_of_range("Key '" + std::string(K::name) + "' not found.");
        }
        return *value;
    }
};

/// Typed keys: each names one key text and the type stored under it.
namespace read_data {
struct read_id {
    using value_type = std::string;
    static constexpr const char* name = "read_id";
};
struct strand_id {
    using value_type = std::string;
    static constexpr const char* name = "strand_id";
};
/// The read's number of raw samples.
struct duration {
    using value_type = uint64_t;
    static constexpr const char* name = "duration";
};
}  // namespace read_data

namespace basecall_data {
struct sequence_length {
    using value_type = uint64_t;
    static constexpr const char* name = "sequence_length";
};
struct trimmed_events {
    using value_type = uint64_t;
    static constexpr const char* name = "trimmed_events";
};
struct num_events {
    using value_type = uint64_t;
    static constexpr const char* name = "num_events";
};
}  // namespace basecall_data

}  // namespace vorn::data_wrappers::v2
