#pragma once

// Helpers of the read-exchange and engine-client tests: waiting for a
// condition, reading what the test server received, seeded read lengths and
// server faults for long runs, and reply frames that the test server's own
// read service never sends.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <flatbuffers/flatbuffers.h>

#include "ipc_tools/connection_info.h"
#include "ipc_tools/message_type.h"
#include "ipc_tools/zorvan_ipc_generated.h"
#include "testing/recorded_request.h"
#include "testing/test_basecall_server.h"
#include "trellan/client.h"

namespace engine_test {

/// Polls @p condition every millisecond; false when @p timeout passes first.
inline bool wait_until(const std::function<bool()>& condition,
                       std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

/// The names of the types of the requests @p server received, in order,
/// leaving out heartbeat pings (whose timing depends on the clock).
inline std::vector<std::string> request_names(const test_server::TestBasecallServer& server) {
    std::vector<std::string> names;
    for (const auto& request : server.requests()) {
        if (request.type != ipc_tools::MessageType::HEARTBEAT_PING) {
            names.push_back(ipc_tools::message_type_as_string(request.type));
        }
    }
    return names;
}

/// The position of the first request of type @p type, or -1.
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

/// The status changes a change handler received, as "previous>next".
class StatusChanges {
public:
    trellan::ConnectionStateChangeHandler handler() {
        return [this](trellan::ClientStatus previous, std::shared_ptr<trellan::ClientConnectionStateSnapshot> now) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_changes.push_back(trellan::to_string(previous) + ">" + trellan::to_string(now->get_status()));
            m_errors.push_back(trellan::to_string(now->get_error_state()));
        };
    }
    std::vector<std::string> changes() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_changes;
    }
    /// The error-state text delivered with each change.
    std::vector<std::string> errors() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_errors;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_changes;
    std::vector<std::string> m_errors;
};

/// Options of a test server for a long seeded run: bounded by the test's own
/// time-out rather than the server's lifetime, which a sanitizer build could
/// outlast, and keeping no record of the requests, which would only grow.
inline test_server::ServerOptions long_run_server_options() {
    test_server::ServerOptions options;
    options.lifetime = std::chrono::minutes(10);
    options.record_requests = false;
    return options;
}

/// A seeded read length in samples for blocks of @p block_size: 15% too short
/// to send, 55% up to one block (they share batch messages when passed in a
/// list), the rest up to three blocks.
inline uint64_t random_read_length(std::mt19937& rng, uint64_t block_size) {
    const int kind = std::uniform_int_distribution<int>(0, 99)(rng);
    if (kind < 15) {
        return std::uniform_int_distribution<uint64_t>(1, 99)(rng);
    }
    if (kind < 70) {
        return std::uniform_int_distribution<uint64_t>(100, block_size)(rng);
    }
    return std::uniform_int_distribution<uint64_t>(block_size + 1, 3 * block_size)(rng);
}

/// For requests of type @p type: before each of @p faults in turn, a run of 2
/// to @p max_run normal replies.
inline void schedule_fault_sequence(test_server::TestBasecallServer& server, std::mt19937& rng,
                                    ipc_tools::MessageType type, uint32_t max_run,
                                    const std::vector<test_server::Behaviour>& faults) {
    std::uniform_int_distribution<uint32_t> run(2, max_run);
    for (const auto& fault : faults) {
        server.add_rule(type, test_server::Behaviour::normal(), run(rng));
        server.add_rule(type, fault, 1);
    }
}

/// schedule_fault_sequence() with @p rounds faults drawn from @p faults.
inline void schedule_faults(test_server::TestBasecallServer& server, std::mt19937& rng, ipc_tools::MessageType type,
                            uint32_t max_run, const std::vector<test_server::Behaviour>& faults, int rounds = 200) {
    std::uniform_int_distribution<size_t> fault(0, faults.size() - 1);
    std::vector<test_server::Behaviour> drawn;
    for (int i = 0; i < rounds; ++i) {
        drawn.push_back(faults[fault(rng)]);
    }
    schedule_fault_sequence(server, rng, type, max_run, drawn);
}

/// One called block with every field the unpacking needs and nothing more.
struct MinimalBlock {
    uint32_t read_tag = 0;
    uint32_t sub_tag = 0;
    uint32_t block_count = 1;
    uint32_t duration = 1000;
};

inline flatbuffers::Offset<zorvan_ipc::ReadBlockData> append_minimal_block(flatbuffers::FlatBufferBuilder& builder,
                                                                           const MinimalBlock& spec) {
    const auto called = zorvan_ipc::CreateCalledBlockDataDirect(builder, 0, 2, 10.0f, 0, 0, 5, 0, "AC", "++", "1D", 0,
                                                                nullptr, 0, 0, nullptr, "model-1", "");
    const auto strand_id = builder.CreateString("strand-" + std::to_string(spec.read_tag));
    zorvan_ipc::ReadBlockDataBuilder block(builder);
    block.add_type(zorvan_ipc::ReadBlockType::RETURN_FIRST_CALLED_BLOCK);
    block.add_read_tag(spec.read_tag);
    block.add_sub_tag(spec.sub_tag);
    block.add_block_count(spec.block_count);
    block.add_duration(spec.duration);
    block.add_called_block(called);
    block.add_strand_id(strand_id);
    return block.Finish();
}

/// The bytes of a reply message with root content @p content of type @p type.
inline std::vector<uint8_t> finish_frame(flatbuffers::FlatBufferBuilder& builder, zorvan_ipc::Content type,
                                         flatbuffers::Offset<void> content) {
    const zorvan_ipc::ProtocolVersion version(20, 0, 0);
    builder.Finish(zorvan_ipc::CreateMessageData(builder, &version, 0, type, content), "0020");
    return std::vector<uint8_t>(builder.GetBufferPointer(), builder.GetBufferPointer() + builder.GetSize());
}

/// A RETURN_COMPLETED_BATCH frame of @p blocks, in order; with @p with_block_list
/// false the block list is left out altogether.
inline std::vector<uint8_t> completed_batch_frame(const std::vector<MinimalBlock>& blocks,
                                                  bool with_block_list = true) {
    flatbuffers::FlatBufferBuilder builder;
    std::vector<flatbuffers::Offset<zorvan_ipc::ReadBlockData>> offsets;
    for (const auto& block : blocks) {
        offsets.push_back(append_minimal_block(builder, block));
    }
    const auto list = with_block_list ? builder.CreateVector(offsets) : 0;
    const auto batch =
            zorvan_ipc::CreateReadBatchData(builder, zorvan_ipc::ReadBatchType::RETURN_COMPLETED_BATCH, list);
    return finish_frame(builder, zorvan_ipc::Content::ReadBatchData, batch.Union());
}

}  // namespace engine_test
