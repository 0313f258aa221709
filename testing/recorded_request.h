#pragma once

// What the test basecall server keeps of each request it receives, for
// assertions: plain values, independent of the received frame.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ipc_tools/message.h"

namespace test_server {

struct RecordedScalingOverride {
    float median = 0;
    float med_abs_dev = 0;
};

struct RecordedDuplexPairing {
    int32_t channel = 0;
    uint32_t mux = 0;
    std::string run_id;
};

/// The fields a client fills in one read block. Absent texts read as empty,
/// except the ones that are present only for some reads.
struct RecordedBlock {
    ipc_tools::MessageType type = ipc_tools::MessageType::UNSET;
    uint32_t read_tag = 0;
    uint32_t block_index = 0;
    uint32_t block_count = 0;
    uint32_t duration = 0;
    float daq_offset = 0;
    float daq_scaling = 0;
    std::string read_id;
    std::vector<int16_t> raw_data;
    uint32_t sub_tag = 0;
    std::string strand_id;
    uint64_t start_time = 0;
    uint64_t num_dravik_events = 0;
    float sampling_rate = 0;
    std::optional<RecordedScalingOverride> scaling_override;
    std::optional<RecordedDuplexPairing> duplex_pairing;
    std::optional<std::string> sequencing_kit;
    std::optional<std::string> flow_cell_product_code;
};

/// One received request. A frame that could not be read is recorded as UNSET.
struct RecordedRequest {
    ipc_tools::MessageType type = ipc_tools::MessageType::UNSET;
    std::string client_id;
    uint32_t value = 0;                 ///< of a simple message
    std::string text;                   ///< of a simple message
    std::vector<RecordedBlock> blocks;  ///< one for a raw block, one per read for a batch
};

/// The record of @p request; never throws for a message that holds a verified buffer.
RecordedRequest record_request(const ipc_tools::Message& request);

}  // namespace test_server
