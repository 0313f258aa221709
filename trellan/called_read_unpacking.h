#pragma once

/**
 * @file called_read_unpacking.h
 * @brief Writing a called read returned by the server into the record of the
 *        read in flight.
 *
 * A called read arrives as a ReadBlockData whose `read_tag` names a read in
 * flight and whose `sub_tag`, when not 0, names a sub-read the server made of
 * it; a read the server split comes in block_count blocks, the later ones
 * fetched with GET_NEXT_CALLED_BLOCK. The unpacking finds the record (a
 * sub-read is first copied from its read and stored with the read buffer) and
 * writes the blocks' results into its metadata and data sets.
 *
 * Metadata keys (each replaces a value of the same key):
 * - always: "strand_id", "is_duplex_parent" (bool), "duration",
 *   "start_time", "num_dravik_events", "model_stride", "trimmed_samples",
 *   "trimmed_duration" (duration - trimmed_samples), "num_events" (duration /
 *   model_stride), "trimmed_events" (trimmed_duration / model_stride),
 *   "sequence_length" (uint64); "mean_qscore", "median", "med_abs_dev"
 *   (float); "basecall_type", "model_version_id", "modbase_model_version_id",
 *   "base_mod_alphabet", "base_mod_long_names" (string; the last two empty
 *   without base-modification data);
 * - when sent: "duplex_strand_1", "duplex_strand_2", "base_mod_context";
 *   "scaling_median", "scaling_med_abs_dev" (float) and "scaling_version";
 *   the twelve barcoding keys "trim_front", "trim_rear",
 *   "barcode_front_begin_index", "barcode_front_foundseq_length",
 *   "barcode_rear_end_index", "barcode_rear_foundseq_length" (int32),
 *   "barcode_score", "barcode_front_score", "barcode_rear_score" (float),
 *   "barcode_kit", "barcode_arrangement", "barcode_variant" (string);
 *   with alignments, "alignment_sam_record" and "alignment_bed_lines" (when
 *   not empty) and the alignment summary keys (read_alignment.h).
 *
 * Data sets, which replace what the record held under the same id, so that
 * neither a sub-read copied from an unpacked read nor a resent read keeps
 * results that are not its own:
 * - `sequence` and `qstring`: the texts of all blocks, concatenated;
 * - `movement`: the move bytes of all blocks (uint8), when there are any;
 * - `base_mod_probs`: the probability bytes of all blocks (uint8), rows =
 *   the first block's sequence_length, columns = the channel count of its
 *   alphabet (vorn/data_wrappers/base_mod_alphabet.h), when there are any;
 * - `align_results`: the alignment table (called_alignment_rows.h), when
 *   the first block carries alignments.
 * An id the reply gives nothing for is removed.
 *
 * Failures leave an error state and return false (or null). Everything the
 * reply holds is gathered and checked before the record is touched, so a
 * failure leaves the record (and the read buffer) as it was, except that a
 * block with duration 0 still gets "strand_id", the duplex keys and
 * "is_duplex_parent" written (a sub-read record is then made for them). The
 * record stays in flight.
 *
 * - no read in flight under the tag: `bad_reply`,
 *   "Returned read does not belong to this client: <tag>";
 * - a block lacks a field the unpacking reads, has a block_count or
 *   model_stride of 0, or the read has other than rows x columns probability
 *   bytes: `bad_reply`, "Returned read <tag> is malformed: <fault>" (faults:
 *   called_block_checks.h, "base_mod_probs holds <n> bytes, expected <r>
 *   rows x <c> columns", "more than 16 sub-reads" for a new sub-read of a
 *   read that has MAX_SUB_READS_PER_READ already, read_buffer.h, and, so that
 *   a server cannot grow one read without end, "block_count <n> is more than
 *   the read's <s> samples" and "blocks carry more than <b> bytes for <s>
 *   samples in block <i>", b being 64 bytes per sample the read holds and
 *   counting what this unpacking writes: the called data of every block
 *   and, of the first, the texts written into the metadata (the strand id
 *   only by what it is longer than the one the read's record holds) and the
 *   alignment rows at their kept size (called_alignment_rows.h); i is the
 *   block that would pass b (0 for the first block), checked before the
 *   block is copied; the blocks of a sub-read count against the samples of
 *   its read, each sub-read's on their own; texts an earlier unpacking left
 *   under keys this one does not write, those a sub-read's record copies
 *   from its read's among them, are not counted again);
 * - duration absent or 0: `failed`,
 *   "Duration metadata missing for submitted read: <tag>";
 * - a faulty alignment row: `bad_reply`, the row's fault
 *   (called_alignment_rows.h);
 * - fetching a later block fails: see called_block_fetch.h.
 *
 * Every failure except the faulty alignment row also writes the trace line
 * "process_read_message" with the error state's text.
 *
 * The unpacking does no I/O: the read exchange fetches the later blocks
 * between the first block's checks and the writing (called_block_fetch.h),
 * and the whole is ReadProcessingProtocol::process_read_message():
 * @code
 *   CalledRead read({*m_read_buffer, *get_trace_context()}, block);
 *   if (read.accept(error) && fetch_later_blocks(adapter, id, trace, read, error) && read.check_complete(error)) {
 *       ReadHolder* record = read.write();
 *   }
 * @endcode
 */

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/trace.h"
#include "interfaces/read_holder.h"
#include "ipc_tools/zorvan_ipc_generated.h"
#include "trellan/called_alignment_rows.h"
#include "trellan/client_status.h"
#include "trellan/read_buffer.h"

namespace trellan {

/** What the unpacking works with; owned by the read exchange. */
struct UnpackingContext {
    /** Holds the reads in flight and receives sub-read records. */
    ReadBuffer& read_buffer;
    /** Where the "process_read_message" trace lines go. */
    common::diagnostics::tracing::details::TraceContext& trace;
};

/**
 * One called read on its way from the server's blocks into its record, in
 * steps that each return false after setting the error state:
 * 1. accept() checks the first block against the reads in flight;
 * 2. add_later_block() takes each of the block_count() - 1 later blocks, in
 *    the order the server returned them;
 * 3. check_complete() checks what the blocks hold together;
 * 4. write() writes the record (first storing a sub-read record with the read
 *    buffer), and cannot fail.
 *
 * The first block, and the reply holding it, must outlive the object; a
 * later block is copied from as it is added. Movable, on one thread.
 */
class CalledRead {
public:
    /** The read of @p first_block (the block of a RETURN_FIRST_CALLED_BLOCK
     *  reply or of a RETURN_COMPLETED_BATCH reply; null counts as malformed). */
    CalledRead(const UnpackingContext& context, const zorvan_ipc::ReadBlockData* first_block);

    /** Step 1. */
    bool accept(ErrorState& error_state);
    /** Step 2, for each later block (null counts as malformed). Contract: accepted. */
    bool add_later_block(const zorvan_ipc::ReadBlockData* block, ErrorState& error_state);
    /** Step 3. Contract: accepted. */
    bool check_complete(ErrorState& error_state);
    /** Step 4: the record written, owned by the read buffer. Contract: complete.
     *  @throws std::bad_alloc only. */
    interfaces::ReadHolder* write();

    /** The block's read tag (0 when absent). */
    uint32_t read_tag() const;
    /** How many blocks the server holds for the read. Contract: accepted. */
    uint32_t block_count() const;
    /** The first block's strand id. Contract: accepted. */
    std::string strand_id() const;

private:
    // The called data of all blocks of a read, in the order received.
    struct CalledData {
        std::string sequence;
        std::string qstring;
        std::vector<uint8_t> moves;
        std::vector<uint8_t> base_mod_probs;

        /** Appends the block's data; the block checks have presence-tested what it reads. */
        void append(const zorvan_ipc::CalledBlockData& called);
        /** The bytes append() would add for @p called, which the block checks have presence-tested. */
        static uint64_t size_of(const zorvan_ipc::CalledBlockData& called);
    };

    /** The bytes the record keeps of the first block, which the block checks
     *  have passed: its called data, the texts written into the metadata and
     *  its alignments (kept_size()). */
    uint64_t size_of_first_block() const;

    interfaces::ReadHolder& target();
    bool fail(ErrorState& error_state, ConnectionError code, std::string message);
    bool fail_malformed(ErrorState& error_state, const std::string& fault);
    bool check_bound(uint64_t block_bytes, uint32_t index, ErrorState& error_state);
    uint64_t probability_rows() const;
    void write_metadata(vorn::data_wrappers::v2::Metadata& metadata) const;
    void store(interfaces::ReadHolder& read);

    UnpackingContext m_context;
    const zorvan_ipc::ReadBlockData* m_block;
    uint32_t m_read_tag;
    interfaces::ReadHolder* m_read = nullptr;
    uint32_t m_blocks_added = 1;
    // Samples the read holds, which bound what the record keeps of its blocks.
    uint64_t m_samples = 0;
    // What the record keeps of the blocks taken so far.
    uint64_t m_kept_bytes = 0;
    uint64_t m_probability_columns = 0;
    std::optional<UnpackedAlignments> m_alignments;
    CalledData m_data;
};

}  // namespace trellan
