#pragma once

// The test kit's helpers in the public API's own types: a program that uses
// them links libtrellan (or its objects) itself, so they stay inline here and
// the kit library does not depend on the public layer.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "apps/read.h"
#include "apps/result_codes.h"
#include "apps/trellan.h"
#include "testing/reads.h"
#include "testing/status_changes.h"

namespace testkit {

/// caller_read() as the public read that holds it.
inline apps::Read api_read(uint64_t read_tag, std::vector<int16_t> samples) {
    interfaces::ReadHolder record = caller_read(read_tag, std::move(samples));
    apps::Read read;
    read.set_readholder(record);
    return read;
}

/// api_read() of @p samples ramp samples.
inline apps::Read api_read(uint64_t read_tag, size_t samples) {
    return api_read(read_tag, ramp(samples));
}

/// api_read() of each of @p tags, in order.
inline std::vector<apps::Read> api_reads(const std::vector<uint64_t>& tags, size_t samples = 1000) {
    std::vector<apps::Read> reads;
    for (const auto tag : tags) {
        reads.push_back(api_read(tag, samples));
    }
    return reads;
}

/// The read tags of @p reads, in order (a sub-read as "<tag>.<sub tag>").
inline std::vector<std::string> tags_of(const std::vector<apps::Read>& reads) {
    std::vector<std::string> tags;
    for (const auto& read : reads) {
        tags.push_back(tag_text(read.get_read_tag(), read.get_sub_tag()));
    }
    return tags;
}

/// Every read get_completed_reads() hands out now, each as its tag (as
/// tags_of()) and " called" or " uncalled", sorted.
inline std::vector<std::string> collected_reads(apps::Trellan& client) {
    std::vector<std::vector<apps::Read>> groups;
    client.get_completed_reads(groups);
    std::vector<std::string> reads;
    for (const auto& group : groups) {
        for (const auto& read : group) {
            const bool called = read.get_datasets().count(dataset::sequence) != 0;
            reads.push_back(tag_text(read.get_read_tag(), read.get_sub_tag()) + (called ? " called" : " uncalled"));
        }
    }
    std::sort(reads.begin(), reads.end());
    return reads;
}

/// A public change handler recording into @p changes each change as
/// "previous>next error-text".
inline apps::Trellan::StateChangeHandler api_handler(StatusChanges& changes) {
    return [&changes](apps::ConnectionStatus previous, apps::ConnectionStatus next, std::string error) {
        changes.record(apps::to_string(previous) + ">" + apps::to_string(next) + " " + error, error);
    };
}

}  // namespace testkit
