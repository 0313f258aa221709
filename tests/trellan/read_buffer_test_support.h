#pragma once

// Helpers of the read-buffer tests: a worker stand-in that takes the
// buffer's send units and describes what it sent, and the buffer's report.

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "common/concrete_state_logger.h"
#include "interfaces/read_holder.h"
#include "ipc_tools/message.h"
#include "testing/reads.h"
#include "trellan/read_buffer.h"

namespace read_buffer_test {

/// The records of @p reads, to check that the very same reads come back.
inline std::vector<const interfaces::ReadHolder*> records_of(const interfaces::ReadList& reads) {
    std::vector<const interfaces::ReadHolder*> records;
    for (const auto& read : reads) {
        records.push_back(read.get());
    }
    return records;
}

/// Queues read @p read_tag of @p samples samples alone and sends it: the read
/// is then in flight. Contract: the buffer has room.
inline void submit_in_flight(trellan::ReadBuffer& buffer, uint64_t read_tag, uint64_t samples) {
    auto read = testkit::engine_read_ptr(read_tag, samples);
    ASSERT_EQ(buffer.queue_read(*read, 0), trellan::QueueReadResult::taken);
    buffer.reads_submitted();
}

/// Stores an empty sub-read (@p read_tag, @p sub_tag); the stored record.
inline interfaces::ReadHolder* add_sub_read(trellan::ReadBuffer& buffer, uint64_t read_tag, uint64_t sub_tag) {
    interfaces::ReadHolder sub_read;
    sub_read.read_tag = read_tag;
    sub_read.sub_tag = sub_tag;
    return buffer.add_temp_sub_read(sub_read);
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

/// A new buffer's report as the JSON formatter writes its members, each on a
/// line of its own after @p indent: every entry, in order, and nothing else.
inline std::string new_buffer_report_members(const std::string& indent) {
    const char* const members[] = {
            "\"m_queued_reads (awaiting pushing to server)\": 0",
            "\"m_message_queue_in (awaiting sending to server)\": 0",
            "\"m_submitted_reads (pushed to server not yet pulled)\": 0",
            "\"m_reads_out (output queue of reads from server)\": 0",
            "\"m_max_input_queue_size\": 0",
            "\"m_block_size \": 256000",
            "\"m_connection_id \": \"\"",
    };
    std::string text;
    for (const char* member : members) {
        text += (text.empty() ? "" : ",\n") + indent + member;
    }
    return text + "\n";
}

/// The number the report gives under @p name; UINT64_MAX when it has none.
inline uint64_t reported_number(const trellan::ReadBuffer& buffer, const std::string& name) {
    for (const auto& record : report_of(buffer)) {
        if (record.name == name) {
            return boost::any_cast<unsigned long>(record.value);
        }
    }
    return UINT64_MAX;
}

/// The number of queued send units, from the report.
inline uint64_t queued_units(const trellan::ReadBuffer& buffer) {
    return reported_number(buffer, "m_message_queue_in (awaiting sending to server)");
}

/// The output queue's read tags, leaving the output queue empty.
inline std::vector<std::string> take_output(trellan::ReadBuffer& buffer) {
    interfaces::ReadList out;
    buffer.get_reads_out(out);
    return testkit::tags_of(out);
}

}  // namespace read_buffer_test
