/*
 * Derives a strand identifier from a name as a SHA-1, name-based UUID in one of two fixed
 * namespaces. Each namespace has its own generator, built once on the first call, and its own
 * mutex, so calls for different indices never wait on each other.
 */
#include "interfaces/derived_uuid.h"

#include <array>
#include <mutex>

#include <boost/uuid/name_generator_sha1.hpp>
#include <boost/uuid/string_generator.hpp>
#include <boost/uuid/uuid_io.hpp>

namespace interfaces {
namespace {

// Fixed for good: changing either changes every derived strand identifier.
constexpr const char* namespace_uuid_1 = "b78fc4a1-ab84-4819-b68d-4665952cb457";
constexpr const char* namespace_uuid_2 = "488ca08b-5a28-4018-9cb6-3bac4a0132d9";

}  // namespace

std::string generate_dervived_uuid(const std::string& name, uint64_t namespace_index) {
    static std::array<std::mutex, 2> generator_mutexes;
    static const std::array<boost::uuids::name_generator_sha1, 2> generators = {
            boost::uuids::name_generator_sha1(boost::uuids::string_generator()(namespace_uuid_1)),
            boost::uuids::name_generator_sha1(boost::uuids::string_generator()(namespace_uuid_2)),
    };

    // at() throws std::out_of_range for an index above 1 before any lock is taken, and the same
    // index then picks the matching generator.
    std::lock_guard<std::mutex> lock(generator_mutexes.at(namespace_index));
    return boost::uuids::to_string(generators.at(namespace_index)(name));
}

}  // namespace interfaces
