/*
 * Implements `MapWrapper`, a heap-held `std::map` from key text to `std::any`, and `Metadata`,
 * which takes over a moved-in map and prunes it against a schema. Every operation reaches the
 * values through `m_map`, which constructors and assignments keep non-null, so a moved-from
 * wrapper still holds an empty map. Typed work such as equality and conversion to text goes
 * through `visit_metadata_value_types`, which tries the twelve value types in order until a
 * callback claims the value. Every write goes through `store`.
 */
#include "vorn/data_wrappers/metadata.h"

#include <cmath>

namespace vorn::data_wrappers::v2 {

namespace {

using ValueMap = std::map<std::string, std::any>;

// Returns the exception rather than throwing it, so `remove` and `get_as_string` share one message
// and each throws it at its own call site.
std::out_of_range key_not_found(const std::string& key) {
    return std::out_of_range("Key '" + key + "' not found.");
}

// Floats compare within an absolute 1e-6 in their own precision: 1.0f and 1.0000005f are equal,
// while 1.0 and 1.00001 are not. Every other type uses ==.
template <typename T>
bool values_equal(const T& a, const T& b) {
    if constexpr (std::is_same_v<T, float>) {
        return std::fabs(a - b) < 1e-6f;
    } else if constexpr (std::is_same_v<T, double>) {
        return std::fabs(a - b) < 1e-6;
    } else {
        return a == b;
    }
}

// Strings come back unchanged and bool as "1"/"0"; every other type goes through `to_string`, so
// 2.5f prints as "2.500000".
template <typename T>
std::string value_text(const T& value) {
    if constexpr (std::is_same_v<T, std::string>) {
        return value;
    } else if constexpr (std::is_same_v<T, bool>) {
        return value ? "1" : "0";
    } else {
        // Unary plus prints 8-bit values as numbers; to_string prints floats
        // widened to double with "%f".
        return std::to_string(+value);
    }
}

}  // namespace

MapWrapper::MapWrapper() : m_map(std::make_unique<ValueMap>()) {}

MapWrapper::MapWrapper(const MapWrapper& other) : m_map(std::make_unique<ValueMap>(*other.m_map)) {}

// Allocating an empty map and then swapping gives this wrapper `other`'s map and leaves `other`
// the new empty one, so neither pointer is ever null.
MapWrapper::MapWrapper(MapWrapper&& other) : m_map(std::make_unique<ValueMap>()) {
    m_map.swap(other.m_map);
}

MapWrapper::~MapWrapper() = default;

MapWrapper& MapWrapper::operator=(const MapWrapper& other) {
    if (this != &other) {
        // The copy is built in a local first; if the allocation or an element copy throws, `m_map`
        // still owns the old entries.
        auto copy = std::make_unique<ValueMap>(*other.m_map);
        m_map = std::move(copy);
    }
    return *this;
}

MapWrapper& MapWrapper::operator=(MapWrapper&& other) {
    if (this != &other) {
        // Allocate before releasing anything, so a failure changes neither map.
        m_map = std::make_unique<ValueMap>();
        m_map.swap(other.m_map);
    }
    return *this;
}

void MapWrapper::clear() noexcept {
    m_map->clear();
}

bool MapWrapper::empty() const noexcept {
    return m_map->empty();
}

uint64_t MapWrapper::size() const noexcept {
    return m_map->size();
}

void MapWrapper::swap(MapWrapper& other) noexcept {
    m_map.swap(other.m_map);
}

bool MapWrapper::exists(const std::string& key) const noexcept {
    return m_map->find(key) != m_map->end();
}

const std::type_info& MapWrapper::check_type(const std::string& key) const noexcept {
    const auto entry = m_map->find(key);
    // Reporting absence as `typeid(void)` lets a caller test key and type with one comparison,
    // without calling `exists` first.
    return entry == m_map->end() ? typeid(void) : entry->second.type();
}

void MapWrapper::remove(const std::string& key) {
    // `erase` by key returns the number of entries removed, 0 or 1 for a map, so 0 means the key
    // was absent.
    if (m_map->erase(key) == 0) {
        throw key_not_found(key);
    }
}

std::list<MapWrapper::Key> MapWrapper::get_keys() const {
    std::list<Key> keys;
    for (const auto& [name, value] : *m_map) {
        // `Key` holds a reference to a `type_info`, which has static storage duration, so the
        // reference stays valid after the entry is removed.
        keys.push_back(Key{name, value.type()});
    }
    return keys;
}

bool MapWrapper::operator==(const MapWrapper& other) const noexcept {
    // Sizes are compared first; the loop then looks up only this map's keys in `other`, and equal
    // sizes prove that `other` has no extra keys.
    if (m_map->size() != other.m_map->size()) {
        return false;
    }
    for (const auto& entry : *m_map) {
        // Named references, not a structured binding: C++17 lambdas cannot capture bindings.
        const std::any& value = entry.second;
        const auto other_entry = other.m_map->find(entry.first);
        // Matching types here guarantee that the `any_cast` on `other_value` below cannot yield
        // null.
        if (other_entry == other.m_map->end() || value.type() != other_entry->second.type()) {
            return false;
        }
        const std::any& other_value = other_entry->second;
        bool equal = false;
        // The callback returns false for every type but the stored one, so the visit stops at the
        // match. If no type matches, `equal` stays false and the maps count as unequal.
        visit_metadata_value_types([&](auto tag) {
            using T = typename decltype(tag)::type;
            const T* mine = std::any_cast<T>(&value);
            if (mine == nullptr) {
                return false;
            }
            equal = values_equal(*mine, *std::any_cast<T>(&other_value));
            return true;
        });
        if (!equal) {
            return false;
        }
    }
    return true;
}

std::string MapWrapper::get_as_string(const std::string& key) const {
    const auto entry = m_map->find(key);
    if (entry == m_map->end()) {
        throw key_not_found(key);
    }
    std::string text;
    // `known` stays false only when the value is none of the twelve types.
    const bool known = visit_metadata_value_types([&](auto tag) {
        using T = typename decltype(tag)::type;
        const T* value = std::any_cast<T>(&entry->second);
        if (value == nullptr) {
            return false;
        }
        text = value_text(*value);
        return true;
    });
    if (!known) {
        throw std::runtime_error("Unsupported type for conversion to string.");
    }
    return text;
}

std::ostream& MapWrapper::write_to_stream(std::ostream& out) const {
    out << "{";
    for (auto entry = m_map->begin(); entry != m_map->end(); ++entry) {
        out << " (" << entry->first << "=" << get_as_string(entry->first) << ")";
        // Adds a comma after every entry but the last and a space after the last, giving "{ (a=1),
        // (b=x) }". On an empty map the loop never runs, giving "{}".
        out << (std::next(entry) == m_map->end() ? " " : ",");
    }
    return out << "}";
}

MetadataSchema MapWrapper::validate(const MetadataSchema& schema, bool remove) {
    MetadataSchema invalid;
    // Offending keys are collected first and erased afterwards, because erasing during this range
    // loop would invalidate the iterator in use.
    for (const auto& [key, value] : *m_map) {
        const auto allowed = schema.find(key);
        if (allowed == schema.end() || allowed->second != std::type_index(value.type())) {
            invalid.emplace(key, std::type_index(value.type()));
        }
    }
    if (remove) {
        for (const auto& entry : invalid) {
            m_map->erase(entry.first);
        }
    }
    return invalid;
}

void MapWrapper::insert(const std::string& key, const std::string& value) {
    store(key, std::any(value));
}

void MapWrapper::merge(const MapWrapper& other) {
    // Merging a wrapper into itself would only replace each entry with itself, so the function
    // returns early.
    if (this == &other) {
        return;
    }
    for (const auto& [key, value] : *other.m_map) {
        // `std::any(value)` copy-constructs the `any`, so the new entry keeps the stored type
        // instead of nesting one `any` inside another.
        store(key, std::any(value));
    }
}

void MapWrapper::store(const std::string& key, std::any&& value) {
    // The value is built before the map is touched, so a failed copy never
    // leaves an entry without a value behind.
    m_map->insert_or_assign(key, std::move(value));
}

Metadata::Metadata(MapWrapper&& source, const MetadataSchema& schema) : MapWrapper(std::move(source)) {
    if (!schema.empty()) {
        // The list of dropped entries that `validate` returns is discarded; `source` was already
        // left with an empty map by the base move.
        validate(schema, true);
    }
}

}  // namespace vorn::data_wrappers::v2
