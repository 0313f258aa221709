#pragma once

// What the test basecall server offers to the handshake and the one-shot
// queries (configurations, alignment indices, barcode kits, statistics, state
// and aligner texts), and the RETURN_CONFIGS and RETURN_STATISTICS replies
// that carry it. Tests also build those replies directly, to hand the server
// unusual content as raw frames.

#include <cstdint>
#include <string>
#include <vector>

#include "ipc_tools/message.h"

namespace test_server {

struct OfferedConfig {
    std::string config_name;
    uint32_t model_stride = 5;
    std::string model_type = "test_model";
    std::string model_version_id = "test_model_v1";
    bool duplex = false;
};

struct OfferedIndex {
    std::string index_file;
    std::string sam_header;
};

struct OfferedBarcodeKit {
    std::string kit_name;
    bool is_both_ends = false;
    bool naming_flag = false;
    int32_t first_index = 0;
    int32_t last_index = 0;
    std::string name_format;
};

struct ClientCounts {
    uint32_t input_read_count = 0;
    uint32_t output_read_count = 0;
};

struct ServerCounts {
    uint64_t lifetime_reads_in = 0;
    uint64_t lifetime_reads_out = 0;
    uint64_t period_reads_in = 0;
    uint64_t period_reads_out = 0;
    std::vector<ClientCounts> clients;
};

/// The server's offer. Configurations and indices that a client has the server
/// load are offered as well, from then on (see HandshakeService).
struct ServerCatalogue {
    std::vector<OfferedConfig> configs;
    std::vector<OfferedIndex> indices;
    std::vector<OfferedBarcodeKit> barcode_kits = {
            {"TEST-KIT-1", false, false, 1, 12, "barcode%02i"},
            {"TEST-KIT-2", true, true, 13, 24, "BC%02i"},
    };
    ServerCounts statistics;
    /// Answer to QUERY internal_state.
    std::string internal_state = "{\"server\":\"test\"}";
    /// Answer to QUERY minimap_help_and_version: help lines, a newline, the version.
    std::string aligner_help_and_version = "Usage: minimap2 [options]\n  -k INT  k-mer size\n2.26-test";
    std::string server_version = "7.4.12-test";
    std::string minimap_version = "2.26-test";
};

/// A RETURN_CONFIGS reply listing @p configs, @p indices and @p barcode_kits;
/// an empty list is left out of the message.
ipc_tools::Message config_data_reply(const std::vector<OfferedConfig>& configs,
                                     const std::vector<OfferedIndex>& indices,
                                     const std::vector<OfferedBarcodeKit>& barcode_kits);

/// A RETURN_STATISTICS reply; an empty client list is left out of the message.
ipc_tools::Message statistics_reply(const ServerCounts& counts);

}  // namespace test_server
