#pragma once

// Helpers of the read-buffer tests: reads by tag and length, and a worker
// stand-in that takes the buffer's send units and describes what it sent.

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/concrete_state_logger.h"
#include "interfaces/read_holder.h"
#include "ipc_tools/message.h"
#include "tests/ipc_tools/read_fixtures.h"
#include "trellan/read_buffer.h"

namespace read_buffer_test {

/// A read as the public layer passes it: @p samples ramp samples, "duration"
/// stamped, every key the block builder needs.
inline std::unique_ptr<interfaces::ReadHolder> make_read(uint64_t read_tag, uint64_t samples) {
    return std::make_unique<interfaces::ReadHolder>(ipc_test::make_raw_read(read_tag, ipc_test::ramp(samples)));
}

/// One read per (tag, samples) pair, in order.
inline interfaces::ReadList make_list(const std::vector<std::pair<uint64_t, uint64_t>>& reads) {
    interfaces::ReadList list;
    for (const auto& [read_tag, samples] : reads) {
        list.push_back(make_read(read_tag, samples));
    }
    return list;
}

/// The read tags of @p reads, in order (sub-reads as "tag.sub").
inline std::vector<std::string> tags_of(const interfaces::ReadList& reads) {
    std::vector<std::string> tags;
    for (const auto& read : reads) {
        tags.push_back(std::to_string(read->read_tag) +
                       (read->sub_tag != 0 ? "." + std::to_string(read->sub_tag) : std::string()));
    }
    return tags;
}

/// The records of @p reads, to check that the very same reads come back.
inline std::vector<const interfaces::ReadHolder*> records_of(const interfaces::ReadList& reads) {
    std::vector<const interfaces::ReadHolder*> records;
    for (const auto& read : reads) {
        records.push_back(read.get());
    }
    return records;
}

/// A send unit as the server would see it: "raw <tag>: <samples>+<samples>..."
/// for a raw-block unit, "batch <tag>,<tag>..." for a batch unit.
struct SentUnit {
    std::string description;
    std::vector<std::string> client_ids;  ///< one per message
};

inline SentUnit describe_unit(const std::vector<ipc_tools::Message>& messages) {
    SentUnit unit;
    for (const auto& message : messages) {
        const auto* data = message.get_message_data();
        unit.client_ids.push_back(data->client_id() ? data->client_id()->str() : "<absent>");
        if (const auto* batch = data->content_as_ReadBatchData()) {
            unit.description = "batch ";
            for (flatbuffers::uoffset_t i = 0; i < batch->blocks()->size(); ++i) {
                unit.description += (i == 0 ? "" : ",") + std::to_string(batch->blocks()->Get(i)->read_tag());
            }
        } else if (const auto* block = data->content_as_ReadBlockData()) {
            unit.description += unit.description.empty() ? "raw " + std::to_string(block->read_tag()) + ": " : "+";
            unit.description += std::to_string(block->raw_data()->size());
        }
    }
    return unit;
}

/// Sends every queued unit, as the worker does, and describes each.
inline std::vector<SentUnit> send_all_units(trellan::ReadBuffer& buffer) {
    std::vector<SentUnit> units;
    while (buffer.num_queued_reads() > 0) {
        units.push_back(describe_unit(buffer.next_read_messages()));
        buffer.reads_submitted();
    }
    return units;
}

inline std::vector<std::string> descriptions(const std::vector<SentUnit>& units) {
    std::vector<std::string> texts;
    for (const auto& unit : units) {
        texts.push_back(unit.description);
    }
    return texts;
}

/// The records of @p buffer's internal-state report.
inline std::vector<common::diagnostics::state::StateRecord> report_of(const trellan::ReadBuffer& buffer) {
    std::vector<common::diagnostics::state::StateRecord> records;
    common::diagnostics::state::detail::ConcreteStateLogger logger(records);
    buffer.report_state(logger);
    return records;
}

/// The number of queued send units, from the report.
inline uint64_t queued_units(const trellan::ReadBuffer& buffer) {
    for (const auto& record : report_of(buffer)) {
        if (record.name == "m_message_queue_in (awaiting sending to server)") {
            return boost::any_cast<unsigned long>(record.value);
        }
    }
    return UINT64_MAX;
}

/// The output queue's read tags, leaving the output queue empty.
inline std::vector<std::string> take_output(trellan::ReadBuffer& buffer) {
    interfaces::ReadList out;
    buffer.get_reads_out(out);
    return tags_of(out);
}

}  // namespace read_buffer_test
