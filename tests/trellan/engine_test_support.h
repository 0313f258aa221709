#pragma once

// Helpers of the engine-client tests: what a client registers with, and
// what came back to it.

#include <string>
#include <vector>

#include "ipc_tools/connection_info.h"
#include "trellan/client.h"

namespace engine_test {

/// The position of the first of @p names equal to @p name, or -1.
inline int position_of(const std::vector<std::string>& names, const std::string& name) {
    for (size_t i = 0; i < names.size(); ++i) {
        if (names[i] == name) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

/// Whether the server's called results reached @p read.
inline bool is_called(const interfaces::ReadHolder& read) {
    return read.datasets.count(dataset::sequence) != 0;
}

/// The metadata value of @p key, or T's zero when it is absent or of another type.
template <typename T>
T value_of(const interfaces::ReadHolder& read, const std::string& key) {
    T* value = nullptr;
    return read.metadata.extract(key, value) ? *value : T{};
}

/// Every read @p client has completed so far.
inline interfaces::ReadList take_completed(trellan::Client& client) {
    interfaces::ReadList out;
    client.get_completed_reads(out, interfaces::ReadPriority::medium);
    return out;
}

/// The text of @p client's error state.
inline std::string error_text(const trellan::Client& client) {
    return trellan::to_string(client.get_connection_state().get_error_state());
}

/// What a client registers with: the configuration "dna_test" and, when
/// @p with_results, a barcode kit, an alignment index and a BED file, so that
/// the test server returns barcoding and alignment results.
inline ipc_tools::ConnectionInfo test_connection_info(bool with_results = false) {
    ipc_tools::ConnectionInfo info;
    info.config = "dna_test";
    info.client_name = "engine-test";
    info.priority = 1;
    if (with_results) {
        info.barcode_kits = "TEST-KIT-1";
        info.align_ref = "/tmp/engine-test-ref.mmi";
        info.bed_file = "/tmp/engine-test.bed";
        info.client_options.insert("barcode_kits", info.barcode_kits);
        info.client_options.insert("align_ref", info.align_ref);
        info.client_options.insert("bed_file", info.bed_file);
    }
    return info;
}

}  // namespace engine_test
