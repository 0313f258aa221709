#pragma once

// The server's side of a called read: its barcoding and alignment results
// written into the tables of a CalledBlockData exactly as the client's
// unpacking reads them back into metadata keys and the alignment table.
//
// Both functions only read the record. Call them while no table is open in
// the builder; their offsets are for fields `barcoding` and `alignments` of a
// CalledBlockData built afterwards.

#include <flatbuffers/flatbuffers.h>

#include "interfaces/read_holder.h"
#include "ipc_tools/zorvan_ipc_generated.h"

namespace ipc_tools {

/**
 * Adds a BarcodeArrangementResults table with its front and rear
 * BarcodeResults, from the read's metadata: "trim_front", "trim_rear"
 * (int32), "barcode_arrangement", "barcode_kit", "barcode_variant" (string),
 * "barcode_score" (float); front: "barcode_front_score" (float),
 * "barcode_front_begin_index", "barcode_front_foundseq_length" (int32); rear:
 * "barcode_rear_score" (float), "barcode_rear_end_index",
 * "barcode_rear_foundseq_length" (int32). A key absent or of another type
 * gives "" or 0. The three names, both result tables and their
 * `reserved_text` (one shared empty string) are always written.
 */
flatbuffers::Offset<zorvan_ipc::BarcodeArrangementResults> append_barcoding_arrangements(
        flatbuffers::FlatBufferBuilder& builder, const interfaces::ReadHolder& read);

/**
 * Adds one AlignmentResults table per row of the read's `align_results`
 * table, in row order, and returns the offset of their vector; a null offset,
 * with nothing added, when the read has no `align_results` data set.
 *
 * Row i gets its columns, the i-th line of "alignment_sam_record" as its SAM
 * line, and the next BedHits lines of "alignment_bed_lines" joined by "\n"
 * as its BED text (empty when BedHits <= 0). Lines run out as empty lines; a
 * text absent or not a string is empty.
 *
 * Contract: every BED hit has a non-empty BED line ("!bed_line.empty()");
 * under a policy that lets a violation go on, the empty line is used.
 * @throws std::runtime_error when the `align_results` data set does not hold
 *         an alignment table (see ReadAlignmentHelper).
 */
flatbuffers::Offset<flatbuffers::Vector<flatbuffers::Offset<zorvan_ipc::AlignmentResults>>> append_alignment_results(
        flatbuffers::FlatBufferBuilder& builder, const interfaces::ReadHolder& read);

}  // namespace ipc_tools
