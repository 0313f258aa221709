#include "trellan/called_read_unpacking.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/never_destroyed.h"
#include "interfaces/read_alignment.h"
#include "trellan/called_block_checks.h"
#include "trellan/reply_size_limit.h"
#include "trellan/wire_field_size.h"
#include "vorn/data_wrappers/base_mod_alphabet.h"

namespace trellan {

namespace {

using interfaces::ReadHolder;
using vorn::data_wrappers::v2::Metadata;

constexpr std::string_view TRACE_NAME = "process_read_message";

// Keys longer than a std::string holds without allocating, made once rather
// than for every called read (the metadata interface takes std::string keys),
// and never destroyed: the worker may unpack a called read while the process
// exits.
common::NeverDestroyed<const std::string> IS_DUPLEX_PARENT("is_duplex_parent");
common::NeverDestroyed<const std::string> NUM_DRAVIK_EVENTS("num_dravik_events");
common::NeverDestroyed<const std::string> MODEL_VERSION_ID("model_version_id");
common::NeverDestroyed<const std::string> MODBASE_MODEL_VERSION_ID("modbase_model_version_id");
common::NeverDestroyed<const std::string> TRIMMED_DURATION("trimmed_duration");
common::NeverDestroyed<const std::string> SCALING_MED_ABS_DEV("scaling_med_abs_dev");
common::NeverDestroyed<const std::string> BARCODE_ARRANGEMENT("barcode_arrangement");
common::NeverDestroyed<const std::string> BARCODE_FRONT_SCORE("barcode_front_score");
common::NeverDestroyed<const std::string> BARCODE_FRONT_FOUNDSEQ_LENGTH("barcode_front_foundseq_length");
common::NeverDestroyed<const std::string> BARCODE_FRONT_BEGIN_INDEX("barcode_front_begin_index");
common::NeverDestroyed<const std::string> BARCODE_REAR_SCORE("barcode_rear_score");
common::NeverDestroyed<const std::string> BARCODE_REAR_FOUNDSEQ_LENGTH("barcode_rear_foundseq_length");
common::NeverDestroyed<const std::string> BARCODE_REAR_END_INDEX("barcode_rear_end_index");
common::NeverDestroyed<const std::string> BASE_MOD_ALPHABET("base_mod_alphabet");
common::NeverDestroyed<const std::string> BASE_MOD_LONG_NAMES("base_mod_long_names");
common::NeverDestroyed<const std::string> BASE_MOD_CONTEXT("base_mod_context");
common::NeverDestroyed<const std::string> ALIGNMENT_SAM_RECORD("alignment_sam_record");
common::NeverDestroyed<const std::string> ALIGNMENT_BED_LINES("alignment_bed_lines");

template <typename T>
void append_bytes(std::vector<uint8_t>& bytes, const flatbuffers::Vector<T>* values) {
    if (values != nullptr) {
        bytes.insert(bytes.end(), values->begin(), values->end());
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
    metadata.insert(IS_DUPLEX_PARENT.get(), block.is_duplex_parent());
}

void write_called_values(Metadata& metadata, const zorvan_ipc::ReadBlockData& block) {
    const zorvan_ipc::CalledBlockData& called = *block.called_block();
    const uint64_t duration = block.duration();
    const uint64_t model_stride = called.model_stride();
    const uint64_t trimmed_samples = called.trimmed_samples();
    const uint64_t trimmed_duration = duration - trimmed_samples;
    metadata.insert("duration", duration);
    metadata.insert("start_time", static_cast<uint64_t>(block.start_time()));
    metadata.insert(NUM_DRAVIK_EVENTS.get(), static_cast<uint64_t>(block.num_dravik_events()));
    metadata.emplace("basecall_type", called.basecall_type()->str());
    metadata.emplace(MODEL_VERSION_ID.get(), called.model_version_id()->str());
    metadata.emplace(MODBASE_MODEL_VERSION_ID.get(), called.modbase_model_version_id()->str());
    metadata.insert("mean_qscore", called.mean_qscore());
    metadata.insert("model_stride", model_stride);
    metadata.insert("median", called.median());
    metadata.insert("med_abs_dev", called.med_abs_dev());
    metadata.insert("trimmed_samples", trimmed_samples);
    metadata.insert(TRIMMED_DURATION.get(), trimmed_duration);
    // The block checks refuse a model_stride of 0.
    metadata.insert("num_events", duration / model_stride);
    metadata.insert("trimmed_events", trimmed_duration / model_stride);
    metadata.insert("sequence_length", static_cast<uint64_t>(called.sequence_length()));
}

void write_scaling(Metadata& metadata, const zorvan_ipc::ScalingData& scaling) {
    metadata.insert("scaling_median", scaling.scaling_median());
    metadata.insert(SCALING_MED_ABS_DEV.get(), scaling.scaling_med_abs_dev());
    if (scaling.scaling_version() != nullptr) {
        metadata.emplace("scaling_version", scaling.scaling_version()->str());
    }
}

void write_barcoding(Metadata& metadata, const zorvan_ipc::BarcodeArrangementResults& barcoding) {
    metadata.insert("trim_front", barcoding.trim_front());
    metadata.insert("trim_rear", barcoding.trim_rear());
    metadata.insert("barcode_score", barcoding.barcode_score());
    metadata.emplace("barcode_kit", barcoding.barcode_kit()->str());
    metadata.emplace(BARCODE_ARRANGEMENT.get(), barcoding.barcode_arrangement()->str());
    metadata.emplace("barcode_variant", barcoding.barcode_variant()->str());
    metadata.insert(BARCODE_FRONT_SCORE.get(), barcoding.front()->score());
    metadata.insert(BARCODE_FRONT_FOUNDSEQ_LENGTH.get(), barcoding.front()->foundseq_length());
    metadata.insert(BARCODE_FRONT_BEGIN_INDEX.get(), barcoding.front()->index());
    metadata.insert(BARCODE_REAR_SCORE.get(), barcoding.rear()->score());
    metadata.insert(BARCODE_REAR_FOUNDSEQ_LENGTH.get(), barcoding.rear()->foundseq_length());
    metadata.insert(BARCODE_REAR_END_INDEX.get(), barcoding.rear()->index());
}

void write_base_mod_names(Metadata& metadata, const zorvan_ipc::BaseModData* base_mod) {
    if (base_mod == nullptr) {
        metadata.insert(BASE_MOD_ALPHABET.get(), std::string());
        metadata.insert(BASE_MOD_LONG_NAMES.get(), std::string());
        return;
    }
    metadata.emplace(BASE_MOD_ALPHABET.get(), base_mod->base_mod_alphabet()->str());
    metadata.emplace(BASE_MOD_LONG_NAMES.get(), base_mod->base_mod_long_names()->str());
    metadata.emplace(BASE_MOD_CONTEXT.get(), base_mod->base_mod_context()->str());
}

// The texts the writers above keep from a first block, whose checks have
// presence-tested those they read unconditionally. The strand id replaces the
// one the record holds, @p held_strand_id bytes, which the read was sent
// with and a server repeats: it counts only by what it is longer.
uint64_t kept_text_size(const zorvan_ipc::ReadBlockData& block, uint64_t held_strand_id) {
    const zorvan_ipc::CalledBlockData& called = *block.called_block();
    const uint64_t strand_id = size_or_zero(block.strand_id());
    uint64_t bytes = (strand_id > held_strand_id ? strand_id - held_strand_id : 0) +
                     size_or_zero(block.duplex_strand_1()) + size_or_zero(block.duplex_strand_2()) +
                     size_or_zero(called.basecall_type()) + size_or_zero(called.model_version_id()) +
                     size_or_zero(called.modbase_model_version_id());
    if (const zorvan_ipc::ScalingData* scaling = called.scaling()) {
        bytes += size_or_zero(scaling->scaling_version());
    }
    if (const zorvan_ipc::BarcodeArrangementResults* barcoding = called.barcoding()) {
        bytes += size_or_zero(barcoding->barcode_kit()) + size_or_zero(barcoding->barcode_arrangement()) +
                 size_or_zero(barcoding->barcode_variant());
    }
    if (const zorvan_ipc::BaseModData* base_mod = called.base_mod()) {
        bytes += size_or_zero(base_mod->base_mod_alphabet()) + size_or_zero(base_mod->base_mod_long_names()) +
                 size_or_zero(base_mod->base_mod_context());
    }
    return bytes;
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

std::string malformed_reply_message(uint32_t read_tag, const std::string& fault) {
    return "Returned read " + std::to_string(read_tag) + " is malformed: " + fault;
}

}  // namespace

uint64_t CalledRead::CalledData::size_of(const zorvan_ipc::CalledBlockData& called) {
    const zorvan_ipc::BaseModData* base_mod = called.base_mod();
    return uint64_t{called.sequence()->size()} + called.qstring()->size() + size_or_zero(called.moves()) +
           (base_mod == nullptr ? 0 : size_or_zero(base_mod->base_mod_probs()));
}

uint64_t CalledRead::size_of_first_block() const {
    const zorvan_ipc::CalledBlockData& called = *m_block->called_block();
    std::string* held_strand_id = nullptr;
    m_read->metadata.extract("strand_id", held_strand_id);
    return CalledData::size_of(called) +
           kept_text_size(*m_block, held_strand_id == nullptr ? 0 : held_strand_id->size()) +
           (called.alignments() == nullptr ? 0 : kept_size(*called.alignments()));
}

void CalledRead::CalledData::append(const zorvan_ipc::CalledBlockData& called) {
    sequence.append(called.sequence()->c_str(), called.sequence()->size());
    qstring.append(called.qstring()->c_str(), called.qstring()->size());
    append_bytes(moves, called.moves());
    if (called.base_mod() != nullptr) {
        append_bytes(base_mod_probs, called.base_mod()->base_mod_probs());
    }
}

CalledRead::CalledRead(const UnpackingContext& context, const zorvan_ipc::ReadBlockData* first_block)
        : m_context(context), m_block(first_block), m_read_tag(first_block != nullptr ? first_block->read_tag() : 0) {}

bool CalledRead::accept(ErrorState& error_state) {
    if (m_block == nullptr) {
        return fail_malformed(error_state, "missing read block");
    }
    m_read = m_context.read_buffer.get_submitted_read_holder(m_read_tag);
    if (m_read == nullptr) {
        return fail(error_state, ConnectionError::bad_reply,
                    "Returned read does not belong to this client: " + std::to_string(m_read_tag));
    }
    if (auto fault = find_first_block_fault(*m_block)) {
        return fail_malformed(error_state, *fault);
    }
    if (m_block->sub_tag() != 0 && !m_context.read_buffer.has_room_for_sub_read(m_read_tag, m_block->sub_tag())) {
        return fail_malformed(error_state, "more than " + std::to_string(MAX_SUB_READS_PER_READ) + " sub-reads");
    }
    // Each block is a request and a reply: a block per sample sent is already
    // more than any server needs, and bounds the exchange of one read.
    const auto raw_data = m_read->datasets.find(dataset::raw_data);
    m_samples = raw_data == m_read->datasets.end() ? 0 : raw_data->second.count;
    if (m_block->block_count() > m_samples) {
        return fail_malformed(error_state, "block_count " + std::to_string(m_block->block_count()) +
                                                   " is more than the read's " + std::to_string(m_samples) +
                                                   " samples");
    }
    if (!check_bound(size_of_first_block(), 0, error_state)) {
        return false;
    }
    const zorvan_ipc::CalledBlockData& called = *m_block->called_block();
    // Counted once, after the block checks, which presence-test the alphabet.
    m_probability_columns =
            called.base_mod() == nullptr
                    ? 0
                    : vorn::data_wrappers::v2::base_mod_channel_count(called.base_mod()->base_mod_alphabet()->str());
    if (m_block->duration() == 0) {
        // The read's identity is written all the same, so the record says which strand failed.
        write_identity(target().metadata, *m_block);
        return fail(error_state, ConnectionError::failed,
                    "Duration metadata missing for submitted read: " + std::to_string(m_read_tag));
    }
    if (called.alignments() != nullptr && called.alignments()->size() != 0) {
        UnpackedAlignments alignments;
        std::string fault;
        if (!unpack_alignment_rows(*called.alignments(), alignments, fault)) {
            error_state = {ConnectionError::bad_reply, fault};
            return false;
        }
        m_alignments = std::move(alignments);
    }
    m_data.append(called);
    return true;
}

bool CalledRead::add_later_block(const zorvan_ipc::ReadBlockData* block, ErrorState& error_state) {
    const uint32_t index = m_blocks_added++;
    if (auto fault = find_later_block_fault(block)) {
        return fail_malformed(error_state, *fault + " in block " + std::to_string(index));
    }
    if (!check_bound(CalledData::size_of(*block->called_block()), index, error_state)) {
        return false;
    }
    m_data.append(*block->called_block());
    return true;
}

// One reply frame is bounded by the block size, not by the read it answers,
// and an alignment row a few bytes long on the wire is a row of 320 bytes
// here. So what a record keeps of a read's blocks, the first included, is
// measured against the read's samples before anything of a block is copied:
// the called data of every block and, of the first block, the texts written
// into the metadata and the alignment rows at their kept size. The bound, 64
// bytes per sample as for a reply frame (reply_size_limit.h), leaves room for
// every reply a server legitimately sends:
//
// - A read has at least one sample per base (in practice five or more, a
//   model's stride). Per base the called data are a letter, a quality, a move
//   byte and a probability byte per channel of the modification alphabet.
// - An alignment costs its 320-byte row and its SAM line: some 250 bytes of
//   names, fields and tags, a few bytes of CIGAR per aligned base, and the
//   read's letters and qualities again, which only the primary and
//   supplementary lines carry (together about once). A BED line that names a
//   region the alignment overlaps is some 40 bytes.
// - The other texts (duplex strand ids, model names, barcodes, alphabet,
//   context) come to a few hundred bytes. The strand id repeats the one the
//   read was sent with, which the record holds already and whose length is
//   the caller's: it counts only by what it is longer.
//
// A read of the minimum 100 samples has 6,400 bytes. At five samples per base
// (20 bases) and six channels its called data take 180 and its texts about
// 500, which leaves nine alignments of 620 bytes; at the extreme of one base
// per sample, 900 and 500 leave six alignments of 820. Only a model of more
// than 15 channels at one base per sample would leave a minimum read fewer
// than five. A long read's alignments grow with its bases rather than their
// number: supplementary lines share out the read's letters, and its called
// data, SAM lines and BED lines take a few bytes per sample of the 64. What
// the bound does not cover is a read id far longer than its samples allow
// for, which every SAM and BED line of an aligned read repeats.
bool CalledRead::check_bound(uint64_t block_bytes, uint32_t index, ErrorState& error_state) {
    const uint64_t limit = REPLY_BYTES_PER_BLOCK_SAMPLE * m_samples;
    if (m_kept_bytes + block_bytes > limit) {
        return fail_malformed(error_state, "blocks carry more than " + std::to_string(limit) + " bytes for " +
                                                   std::to_string(m_samples) + " samples in block " +
                                                   std::to_string(index));
    }
    m_kept_bytes += block_bytes;
    return true;
}

// The SAM tags read the probabilities as sequence_length rows of one byte per channel.
bool CalledRead::check_complete(ErrorState& error_state) {
    const uint64_t expected = probability_rows() * m_probability_columns;
    if (m_data.base_mod_probs.size() != expected) {
        return fail_malformed(error_state, "base_mod_probs holds " + std::to_string(m_data.base_mod_probs.size()) +
                                                   " bytes, expected " + std::to_string(probability_rows()) +
                                                   " rows x " + std::to_string(m_probability_columns) + " columns");
    }
    return true;
}

interfaces::ReadHolder* CalledRead::write() {
    ReadHolder& result = target();
    write_metadata(result.metadata);
    store(result);
    return &result;
}

uint32_t CalledRead::read_tag() const {
    return m_read_tag;
}

uint32_t CalledRead::block_count() const {
    return m_block->block_count();
}

std::string CalledRead::strand_id() const {
    return m_block->strand_id()->str();
}

ReadHolder& CalledRead::target() {
    if (m_block->sub_tag() == 0) {
        return *m_read;
    }
    ReadHolder sub_read = copy_as_sub_read(*m_read, m_block->sub_tag());
    return *m_context.read_buffer.add_temp_sub_read(sub_read);
}

uint64_t CalledRead::probability_rows() const {
    return m_block->called_block()->sequence_length();
}

void CalledRead::write_metadata(Metadata& metadata) const {
    const zorvan_ipc::CalledBlockData& called = *m_block->called_block();
    write_identity(metadata, *m_block);
    write_called_values(metadata, *m_block);
    if (called.scaling() != nullptr) {
        write_scaling(metadata, *called.scaling());
    }
    if (called.barcoding() != nullptr) {
        write_barcoding(metadata, *called.barcoding());
    }
    write_base_mod_names(metadata, called.base_mod());
}

void CalledRead::store(ReadHolder& read) {
    if (m_alignments) {
        if (!m_alignments->sam_record.empty()) {
            read.metadata.emplace(ALIGNMENT_SAM_RECORD.get(), std::move(m_alignments->sam_record));
        }
        if (!m_alignments->bed_lines.empty()) {
            read.metadata.emplace(ALIGNMENT_BED_LINES.get(), std::move(m_alignments->bed_lines));
        }
        // The summary comes from the table just built, before it moves into the read.
        interfaces::ReadAlignmentHelper::copy_alignment_results_to_metadata(m_alignments->table, read.metadata);
        replace_data_set(read, dataset::align_results, std::move(m_alignments->table));
    } else {
        read.datasets.erase(dataset::align_results);
    }
    replace_data_set(read, dataset::sequence, std::move(m_data.sequence));
    replace_data_set(read, dataset::qstring, std::move(m_data.qstring));
    replace_bytes_data_set(read, dataset::movement, std::move(m_data.moves));
    replace_bytes_data_set(read, dataset::base_mod_probs, std::move(m_data.base_mod_probs), probability_rows(),
                           m_probability_columns);
}

bool CalledRead::fail(ErrorState& error_state, ConnectionError code, std::string message) {
    error_state = {code, std::move(message)};
    m_context.trace.write_message(TRACE_NAME, to_string(error_state));
    return false;
}

bool CalledRead::fail_malformed(ErrorState& error_state, const std::string& fault) {
    return fail(error_state, ConnectionError::bad_reply, malformed_reply_message(m_read_tag, fault));
}

}  // namespace trellan
