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
using vorn::data_wrappers::v2::Metadata;

const std::string TRACE_NAME = "process_read_message";

// Keys longer than a std::string holds without allocating, made once rather
// than for every called read (the metadata interface takes std::string keys).
const std::string IS_DUPLEX_PARENT = "is_duplex_parent";
const std::string NUM_DRAVIK_EVENTS = "num_dravik_events";
const std::string MODEL_VERSION_ID = "model_version_id";
const std::string MODBASE_MODEL_VERSION_ID = "modbase_model_version_id";
const std::string TRIMMED_DURATION = "trimmed_duration";
const std::string SCALING_MED_ABS_DEV = "scaling_med_abs_dev";
const std::string BARCODE_ARRANGEMENT = "barcode_arrangement";
const std::string BARCODE_FRONT_SCORE = "barcode_front_score";
const std::string BARCODE_FRONT_FOUNDSEQ_LENGTH = "barcode_front_foundseq_length";
const std::string BARCODE_FRONT_BEGIN_INDEX = "barcode_front_begin_index";
const std::string BARCODE_REAR_SCORE = "barcode_rear_score";
const std::string BARCODE_REAR_FOUNDSEQ_LENGTH = "barcode_rear_foundseq_length";
const std::string BARCODE_REAR_END_INDEX = "barcode_rear_end_index";
const std::string BASE_MOD_ALPHABET = "base_mod_alphabet";
const std::string BASE_MOD_LONG_NAMES = "base_mod_long_names";
const std::string BASE_MOD_CONTEXT = "base_mod_context";
const std::string ALIGNMENT_SAM_RECORD = "alignment_sam_record";
const std::string ALIGNMENT_BED_LINES = "alignment_bed_lines";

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
    metadata.emplace("strand_id", block.strand_id()->str());
    if (block.duplex_strand_1() != nullptr) {
        metadata.emplace("duplex_strand_1", block.duplex_strand_1()->str());
    }
    if (block.duplex_strand_2() != nullptr) {
        metadata.emplace("duplex_strand_2", block.duplex_strand_2()->str());
    }
    metadata.insert(IS_DUPLEX_PARENT, block.is_duplex_parent());
}

void write_called_values(Metadata& metadata, const zorvan_ipc::ReadBlockData& block) {
    const zorvan_ipc::CalledBlockData& called = *block.called_block();
    const uint64_t duration = block.duration();
    const uint64_t model_stride = called.model_stride();
    const uint64_t trimmed_samples = called.trimmed_samples();
    const uint64_t trimmed_duration = duration - trimmed_samples;
    metadata.insert("duration", duration);
    metadata.insert("start_time", static_cast<uint64_t>(block.start_time()));
    metadata.insert(NUM_DRAVIK_EVENTS, static_cast<uint64_t>(block.num_dravik_events()));
    metadata.emplace("basecall_type", called.basecall_type()->str());
    metadata.emplace(MODEL_VERSION_ID, called.model_version_id()->str());
    metadata.emplace(MODBASE_MODEL_VERSION_ID, called.modbase_model_version_id()->str());
    metadata.insert("mean_qscore", called.mean_qscore());
    metadata.insert("model_stride", model_stride);
    metadata.insert("median", called.median());
    metadata.insert("med_abs_dev", called.med_abs_dev());
    metadata.insert("trimmed_samples", trimmed_samples);
    metadata.insert(TRIMMED_DURATION, trimmed_duration);
    // The block checks refuse a model_stride of 0.
    metadata.insert("num_events", duration / model_stride);
    metadata.insert("trimmed_events", trimmed_duration / model_stride);
    metadata.insert("sequence_length", static_cast<uint64_t>(called.sequence_length()));
}

void write_scaling(Metadata& metadata, const zorvan_ipc::ScalingData& scaling) {
    metadata.insert("scaling_median", scaling.scaling_median());
    metadata.insert(SCALING_MED_ABS_DEV, scaling.scaling_med_abs_dev());
    if (scaling.scaling_version() != nullptr) {
        metadata.emplace("scaling_version", scaling.scaling_version()->str());
    }
}

void write_barcoding(Metadata& metadata, const zorvan_ipc::BarcodeArrangementResults& barcoding) {
    metadata.insert("trim_front", barcoding.trim_front());
    metadata.insert("trim_rear", barcoding.trim_rear());
    metadata.insert("barcode_score", barcoding.barcode_score());
    metadata.emplace("barcode_kit", barcoding.barcode_kit()->str());
    metadata.emplace(BARCODE_ARRANGEMENT, barcoding.barcode_arrangement()->str());
    metadata.emplace("barcode_variant", barcoding.barcode_variant()->str());
    metadata.insert(BARCODE_FRONT_SCORE, barcoding.front()->score());
    metadata.insert(BARCODE_FRONT_FOUNDSEQ_LENGTH, barcoding.front()->foundseq_length());
    metadata.insert(BARCODE_FRONT_BEGIN_INDEX, barcoding.front()->index());
    metadata.insert(BARCODE_REAR_SCORE, barcoding.rear()->score());
    metadata.insert(BARCODE_REAR_FOUNDSEQ_LENGTH, barcoding.rear()->foundseq_length());
    metadata.insert(BARCODE_REAR_END_INDEX, barcoding.rear()->index());
}

void write_base_mod_names(Metadata& metadata, const zorvan_ipc::BaseModData* base_mod) {
    if (base_mod == nullptr) {
        metadata.insert(BASE_MOD_ALPHABET, std::string());
        metadata.insert(BASE_MOD_LONG_NAMES, std::string());
        return;
    }
    metadata.emplace(BASE_MOD_ALPHABET, base_mod->base_mod_alphabet()->str());
    metadata.emplace(BASE_MOD_LONG_NAMES, base_mod->base_mod_long_names()->str());
    metadata.emplace(BASE_MOD_CONTEXT, base_mod->base_mod_context()->str());
}

// own() replaces whatever the data set held, metadata included, so the data
// set is filled where it stands rather than built aside and moved in.
template <typename Content>
void replace_data_set(ReadHolder& read, dataset id, Content&& content) {
    read.datasets[id].own(std::forward<Content>(content));
}

void replace_bytes_data_set(ReadHolder& read, dataset id, std::vector<uint8_t>&& bytes, uint64_t rows = 0,
                            uint64_t cols = 0) {
    if (bytes.empty()) {
        read.datasets.erase(id);
        return;
    }
    read.datasets[id].own(std::move(bytes), rows, cols);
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
    CalledReadUnpacker(const UnpackingContext& context, const zorvan_ipc::ReadBlockData& block, ErrorState& error_state)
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
        if (m_block.sub_tag() != 0 && !m_context.read_buffer.has_room_for_sub_read(m_read_tag, m_block.sub_tag())) {
            return fail_malformed("more than " + std::to_string(MAX_SUB_READS_PER_READ) + " sub-reads");
        }
        m_probability_columns = count_probability_columns();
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
        if (m_block.block_count() < 2) {
            return true;
        }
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
        const uint64_t expected = probability_rows() * m_probability_columns;
        if (data.base_mod_probs.size() != expected) {
            fail_malformed("base_mod_probs holds " + std::to_string(data.base_mod_probs.size()) + " bytes, expected " +
                           std::to_string(probability_rows()) + " rows x " + std::to_string(m_probability_columns) +
                           " columns");
            return false;
        }
        return true;
    }

    uint64_t probability_rows() const { return m_block.called_block()->sequence_length(); }

    // Counted once, after the block checks, which presence-test the alphabet.
    uint64_t count_probability_columns() const {
        const zorvan_ipc::BaseModData* base_mod = m_block.called_block()->base_mod();
        return base_mod == nullptr
                       ? 0
                       : vorn::data_wrappers::v2::base_mod_channel_count(base_mod->base_mod_alphabet()->str());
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
                read.metadata.emplace(ALIGNMENT_SAM_RECORD, std::move(alignments->sam_record));
            }
            if (!alignments->bed_lines.empty()) {
                read.metadata.emplace(ALIGNMENT_BED_LINES, std::move(alignments->bed_lines));
            }
            // The summary comes from the table just built, before it moves into the read.
            interfaces::ReadAlignmentHelper::copy_alignment_results_to_metadata(alignments->table, read.metadata);
            replace_data_set(read, dataset::align_results, std::move(alignments->table));
        } else {
            read.datasets.erase(dataset::align_results);
        }
        replace_data_set(read, dataset::sequence, std::move(data.sequence));
        replace_data_set(read, dataset::qstring, std::move(data.qstring));
        replace_bytes_data_set(read, dataset::movement, std::move(data.moves));
        replace_bytes_data_set(read, dataset::base_mod_probs, std::move(data.base_mod_probs), probability_rows(),
                               m_probability_columns);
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
    uint64_t m_probability_columns = 0;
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
