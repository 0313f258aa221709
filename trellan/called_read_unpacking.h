#pragma once

/**
 * @file called_read_unpacking.h
 * @brief Writing a called read returned by the server into the record of the
 *        read in flight.
 *
 * A called read arrives as a ReadBlockData whose `read_tag` names a read in
 * flight and whose `sub_tag`, when not 0, names a sub-read the server made of
 * it. The unpacking finds the record (a sub-read is first copied from its
 * read and stored with the read buffer), writes the block's results into its
 * metadata, fetches the read's remaining blocks with GET_NEXT_CALLED_BLOCK and
 * stores the called data sets.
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
 * Failures leave an error state and return null. Everything the reply holds
 * is gathered and checked before the record is touched, so a failure leaves
 * the record (and the read buffer) as it was, except that a block with
 * duration 0 still gets "strand_id", the duplex keys and "is_duplex_parent"
 * written (a sub-read record is then made for them). The record stays in
 * flight.
 *
 * - no read in flight under the tag: `bad_reply`,
 *   "Returned read does not belong to this client: <tag>";
 * - a block lacks a field the unpacking reads, has a block_count or
 *   model_stride of 0, or the read has other than rows x columns probability
 *   bytes: `bad_reply`, "Returned read <tag> is malformed: <fault>" (faults:
 *   called_block_checks.h, "base_mod_probs holds <n> bytes, expected <r>
 *   rows x <c> columns", and "more than 16 sub-reads" for a new sub-read of a
 *   read that has MAX_SUB_READS_PER_READ already, read_buffer.h);
 * - duration absent or 0: `failed`,
 *   "Duration metadata missing for submitted read: <tag>";
 * - a faulty alignment row: `bad_reply`, the row's fault
 *   (called_alignment_rows.h);
 * - GET_NEXT_CALLED_BLOCK fails: the adapter's error state;
 * - GET_NEXT_CALLED_BLOCK answered with another type: `invalid_response`,
 *   "Failed to get next block from server, invalid reply: <type>".
 *
 * Every failure except the faulty alignment row and the failed request also
 * writes the trace line "process_read_message": the error state's text, or
 * for the invalid reply the message alone.
 *
 * The read exchange calls it for each returned block, on the engine's worker
 * thread, between its own requests:
 * @code
 *   ReadHolder* read = unpack_called_read({*m_read_buffer, *request_broker, m_connection_id,
 *                                          *get_trace_context()}, block, m_error_state);
 * @endcode
 */

#include <string>

#include "common/trace.h"
#include "interfaces/read_holder.h"
#include "ipc_tools/zorvan_ipc_generated.h"
#include "trellan/client_status.h"
#include "trellan/read_buffer.h"
#include "trellan/request_broker_adapter.h"

namespace trellan {

/** What the unpacking works with; owned by the read exchange. */
struct UnpackingContext {
    /** Holds the reads in flight and receives sub-read records. */
    ReadBuffer& read_buffer;
    /** Open connection for GET_NEXT_CALLED_BLOCK. */
    RequestBrokerAdapter& request_broker;
    /** Client identifier of the connection. */
    const std::string& connection_id;
    /** Where the "process_read_message" trace lines go. */
    common::diagnostics::tracing::details::TraceContext& trace;
};

/**
 * Unpacks the called read of @p block (the block of a RETURN_FIRST_CALLED_BLOCK
 * reply or of a RETURN_COMPLETED_BATCH reply; null counts as malformed) into
 * its record.
 * @return the record written, owned by the read buffer; null after setting
 *         @p error_state as in the table above (it is left alone on success).
 * @throws std::bad_alloc only; a faulty reply is an error state, never an exception.
 */
interfaces::ReadHolder* unpack_called_read(const UnpackingContext& context, const zorvan_ipc::ReadBlockData* block,
                                           ErrorState& error_state);

}  // namespace trellan
