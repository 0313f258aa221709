#include "trellan/called_read_unpacking.h"

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "interfaces/read_alignment.h"
#include "ipc_tools/message.h"
#include "trellan/called_alignment_rows.h"
#include "trellan/called_block_checks.h"
#include "vorn/data_wrappers/base_mod_alphabet.h"

namespace trellan {

namespace {

using interfaces::ReadHolder;
using vorn::data_wrappers::v2::DataSetData;
using vorn::data_wrappers::v2::Metadata;

const std::string TRACE_NAME = "process_read_message";

// The called data of all blocks of a read, in the order received.
struct CalledData {
    std::string sequence;
    std::string qstring;
    std::vector<uint8_t> moves;
    std::vector<uint8_t> base_mod_probs;
};

template <typename T>
void append_bytes(std::vector<uint8_t>& bytes, const flatbuffers::Vector<T>* values) {
    if (values != nullptr) {
        bytes.insert(bytes.end(), values->begin(), values->end());
    }
}

// Checks of the block presence-test these fields before they are read.
void append_called_data(CalledData& data, const zorvan_ipc::CalledBlockData& called) {
    data.sequence.append(called.sequence()->c_str(), called.sequence()->size());
    data.qstring.append(called.qstring()->c_str(), called.qstring()->size());
    append_bytes(data.moves, called.moves());
    if (called.base_mod() != nullptr) {
        append_bytes(data.base_mod_probs, called.base_mod()->base_mod_probs());
    }
}

void write_identity(Metadata& metadata, const zorvan_ipc::ReadBlockData& block) {
    metadata.insert("strand_id", block.strand_id()->str());
    if (block.duplex_strand_1() != nullptr) {
        metadata.insert("duplex_strand_1", block.duplex_strand_1()->str());
    }
    if (block.duplex_strand_2() != nullptr) {
        metadata.insert("duplex_strand_2", block.duplex_strand_2()->str());
    }
    metadata.insert("is_duplex_parent", block.is_duplex_parent());
}

void write_called_values(Metadata& metadata, const zorvan_ipc::ReadBlockData& block) {
    const zorvan_ipc::CalledBlockData& called = *block.called_block();
    const uint64_t duration = block.duration();
    const uint64_t model_stride = called.model_stride();
    const uint64_t trimmed_samples = called.trimmed_samples();
    const uint64_t trimmed_duration = duration - trimmed_samples;
    metadata.insert("duration", duration);
    metadata.insert("start_time", static_cast<uint64_t>(block.start_time()));
    metadata.insert("num_dravik_events", static_cast<uint64_t>(block.num_dravik_events()));
    metadata.insert("basecall_type", called.basecall_type()->str());
    metadata.insert("model_version_id", called.model_version_id()->str());
    metadata.insert("modbase_model_version_id", called.modbase_model_version_id()->str());
    metadata.insert("mean_qscore", called.mean_qscore());
    metadata.insert("model_stride", model_stride);
    metadata.insert("median", called.median());
    metadata.insert("med_abs_dev", called.med_abs_dev());
    metadata.insert("trimmed_samples", trimmed_samples);
    metadata.insert("trimmed_duration", trimmed_duration);
    // The block checks refuse a model_stride of 0.
    metadata.insert("num_events", duration / model_stride);
    metadata.insert("trimmed_events", trimmed_duration / model_stride);
    metadata.insert("sequence_length", static_cast<uint64_t>(called.sequence_length()));
}

void write_scaling(Metadata& metadata, const zorvan_ipc::ScalingData& scaling) {
    metadata.insert("scaling_median", scaling.scaling_median());
    metadata.insert("scaling_med_abs_dev", scaling.scaling_med_abs_dev());
    if (scaling.scaling_version() != nullptr) {
        metadata.insert("scaling_version", scaling.scaling_version()->str());
    }
}

void write_barcoding(Metadata& metadata, const zorvan_ipc::BarcodeArrangementResults& barcoding) {
    metadata.insert("trim_front", barcoding.trim_front());
    metadata.insert("trim_rear", barcoding.trim_rear());
    metadata.insert("barcode_score", barcoding.barcode_score());
    metadata.insert("barcode_kit", barcoding.barcode_kit()->str());
    metadata.insert("barcode_arrangement", barcoding.barcode_arrangement()->str());
    metadata.insert("barcode_variant", barcoding.barcode_variant()->str());
    metadata.insert("barcode_front_score", barcoding.front()->score());
    metadata.insert("barcode_front_foundseq_length", barcoding.front()->foundseq_length());
    metadata.insert("barcode_front_begin_index", barcoding.front()->index());
    metadata.insert("barcode_rear_score", barcoding.rear()->score());
    metadata.insert("barcode_rear_foundseq_length", barcoding.rear()->foundseq_length());
    metadata.insert("barcode_rear_end_index", barcoding.rear()->index());
}

void write_base_mod_names(Metadata& metadata, const zorvan_ipc::BaseModData* base_mod) {
    if (base_mod == nullptr) {
        metadata.insert("base_mod_alphabet", std::string());
        metadata.insert("base_mod_long_names", std::string());
        return;
    }
    metadata.insert("base_mod_alphabet", base_mod->base_mod_alphabet()->str());
    metadata.insert("base_mod_long_names", base_mod->base_mod_long_names()->str());
    metadata.insert("base_mod_context", base_mod->base_mod_context()->str());
}

template <typename Content>
void replace_data_set(ReadHolder& read, dataset id, Content&& content) {
    DataSetData data_set;
    data_set.own(std::forward<Content>(content));
    read.datasets.insert_or_assign(id, std::move(data_set));
}

void replace_bytes_data_set(ReadHolder& read, dataset id, std::vector<uint8_t>&& bytes, uint64_t rows = 0,
                            uint64_t cols = 0) {
    if (bytes.empty()) {
        read.datasets.erase(id);
        return;
    }
    DataSetData data_set;
    data_set.own(std::move(bytes), rows, cols);
    read.datasets.insert_or_assign(id, std::move(data_set));
}

// A sub-read record of @p parent: its tags, priority, metadata, data sets and
// shared handle; no coordinator and no event recorder.
ReadHolder copy_as_sub_read(const ReadHolder& parent, uint64_t sub_tag) {
    ReadHolder sub_read;
    sub_read.read_tag = parent.read_tag;
    sub_read.priority = parent.priority;
    sub_read.metadata = parent.metadata;
    sub_read.datasets = parent.datasets;
    sub_read.sub_tag = sub_tag;
    sub_read.shared_handle = parent.shared_handle;
    return sub_read;
}

ReadHolder* fail_with_trace(const UnpackingContext& context, ErrorState& error_state, ConnectionError code,
                            std::string message) {
    error_state = {code, std::move(message)};
    context.trace.write_message(TRACE_NAME, to_string(error_state));
    return nullptr;
}

std::string malformed_reply_message(uint32_t read_tag, const std::string& fault) {
    return "Returned read " + std::to_string(read_tag) + " is malformed: " + fault;
}

// One call of unpack_called_read: everything the reply holds is gathered and
// checked first, so that a faulty or failed reply leaves the record as it was.
class CalledReadUnpacker {
public:
    CalledReadUnpacker(const UnpackingContext& context, const zorvan_ipc::ReadBlockData& block,
                       ErrorState& error_state)
            : m_context(context), m_block(block), m_read_tag(block.read_tag()), m_error_state(error_state) {}

    ReadHolder* unpack() {
        ReadHolder* read = m_context.read_buffer.get_submitted_read_holder(m_read_tag);
        if (read == nullptr) {
            return fail(ConnectionError::bad_reply,
                        "Returned read does not belong to this client: " + std::to_string(m_read_tag));
        }
        if (auto fault = find_first_block_fault(m_block)) {
            return fail_malformed(*fault);
        }
        if (m_block.duration() == 0) {
            // The read's identity is written all the same, so the record says which strand failed.
            write_identity(target(*read).metadata, m_block);
            return fail(ConnectionError::failed,
                        "Duration metadata missing for submitted read: " + std::to_string(m_read_tag));
        }
        const zorvan_ipc::CalledBlockData& called = *m_block.called_block();
        std::optional<UnpackedAlignments> alignments;
        if (called.alignments() != nullptr && called.alignments()->size() != 0) {
            alignments.emplace();
            std::string fault;
            if (!unpack_alignment_rows(*called.alignments(), *alignments, fault)) {
                m_error_state = {ConnectionError::bad_reply, fault};
                return nullptr;
            }
        }
        CalledData data;
        append_called_data(data, called);
        if (!fetch_later_blocks(data) || !check_base_mod_probs(data)) {
            return nullptr;
        }
        ReadHolder& result = target(*read);
        write_metadata(result.metadata);
        store(result, std::move(data), std::move(alignments));
        return &result;
    }

private:
    ReadHolder& target(ReadHolder& read) {
        if (m_block.sub_tag() == 0) {
            return read;
        }
        ReadHolder sub_read = copy_as_sub_read(read, m_block.sub_tag());
        return *m_context.read_buffer.add_temp_sub_read(sub_read);
    }

    bool fetch_later_blocks(CalledData& data) {
        const std::string strand_id = m_block.strand_id()->str();
        for (uint32_t index = 1; index < m_block.block_count(); ++index) {
            ipc_tools::Message request(ipc_tools::MessageType::GET_NEXT_CALLED_BLOCK, m_context.connection_id,
                                       m_read_tag, strand_id);
            ipc_tools::Message reply;
            if (!m_context.request_broker.send_request(request, reply)) {
                m_error_state = m_context.request_broker.error_state();
                return false;
            }
            if (reply.get_type() != ipc_tools::MessageType::RETURN_NEXT_CALLED_BLOCK) {
                const std::string message = "Failed to get next block from server, invalid reply: " +
                                            ipc_tools::message_type_as_string(reply.get_type());
                m_context.trace.write_message(TRACE_NAME, message);
                m_error_state = {ConnectionError::invalid_response, message};
                return false;
            }
            const zorvan_ipc::ReadBlockData* next = reply.get_message_data()->content_as_ReadBlockData();
            if (auto fault = find_later_block_fault(next)) {
                fail_malformed(*fault + " in block " + std::to_string(index));
                return false;
            }
            append_called_data(data, *next->called_block());
        }
        return true;
    }

    // The SAM tags read the probabilities as sequence_length rows of one byte per channel.
    bool check_base_mod_probs(const CalledData& data) {
        const uint64_t expected = probability_rows() * probability_columns();
        if (data.base_mod_probs.size() != expected) {
            fail_malformed("base_mod_probs holds " + std::to_string(data.base_mod_probs.size()) +
                           " bytes, expected " + std::to_string(probability_rows()) + " rows x " +
                           std::to_string(probability_columns()) + " columns");
            return false;
        }
        return true;
    }

    uint64_t probability_rows() const { return m_block.called_block()->sequence_length(); }

    uint64_t probability_columns() const {
        const zorvan_ipc::BaseModData* base_mod = m_block.called_block()->base_mod();
        return base_mod == nullptr ? 0 : vorn::data_wrappers::v2::base_mod_channel_count(base_mod->base_mod_alphabet()->str());
    }

    void write_metadata(Metadata& metadata) const {
        const zorvan_ipc::CalledBlockData& called = *m_block.called_block();
        write_identity(metadata, m_block);
        write_called_values(metadata, m_block);
        if (called.scaling() != nullptr) {
            write_scaling(metadata, *called.scaling());
        }
        if (called.barcoding() != nullptr) {
            write_barcoding(metadata, *called.barcoding());
        }
        write_base_mod_names(metadata, called.base_mod());
    }

    void store(ReadHolder& read, CalledData&& data, std::optional<UnpackedAlignments>&& alignments) const {
        if (alignments) {
            if (!alignments->sam_record.empty()) {
                read.metadata.insert("alignment_sam_record", alignments->sam_record);
            }
            if (!alignments->bed_lines.empty()) {
                read.metadata.insert("alignment_bed_lines", alignments->bed_lines);
            }
            replace_data_set(read, dataset::align_results, std::move(alignments->table));
            interfaces::ReadAlignmentHelper::copy_alignment_results_to_metadata(read);
        } else {
            read.datasets.erase(dataset::align_results);
        }
        replace_data_set(read, dataset::sequence, std::move(data.sequence));
        replace_data_set(read, dataset::qstring, std::move(data.qstring));
        replace_bytes_data_set(read, dataset::movement, std::move(data.moves));
        replace_bytes_data_set(read, dataset::base_mod_probs, std::move(data.base_mod_probs), probability_rows(),
                               probability_columns());
    }

    ReadHolder* fail(ConnectionError code, std::string message) {
        return fail_with_trace(m_context, m_error_state, code, std::move(message));
    }

    ReadHolder* fail_malformed(const std::string& fault) {
        return fail(ConnectionError::bad_reply, malformed_reply_message(m_read_tag, fault));
    }

    const UnpackingContext& m_context;
    const zorvan_ipc::ReadBlockData& m_block;
    const uint32_t m_read_tag;
    ErrorState& m_error_state;
};

}  // namespace

interfaces::ReadHolder* unpack_called_read(const UnpackingContext& context, const zorvan_ipc::ReadBlockData* block,
                                           ErrorState& error_state) {
    if (block == nullptr) {
        return fail_with_trace(context, error_state, ConnectionError::bad_reply,
                               malformed_reply_message(0, "missing read block"));
    }
    return CalledReadUnpacker(context, *block, error_state).unpack();
}

}  // namespace trellan
