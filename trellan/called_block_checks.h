#pragma once

/**
 * @file called_block_checks.h
 * @brief Whether a called block from the server carries what the unpacking
 *        reads.
 *
 * Wire tables have no required fields, so a server reply may lack anything.
 * The unpacking checks a block here before it reads it and refuses a faulty
 * one as `bad_reply` instead of reading an absent field. Alignment rows are
 * checked with their conversion (called_alignment_rows.h).
 *
 * Stateless; runs on the caller's thread.
 */

#include <optional>
#include <string>

#include "ipc_tools/zorvan_ipc_generated.h"

namespace trellan {

/**
 * The first fault of the first block of a called read, or none. The block
 * must carry `strand_id` and `called_block`; the called data `sequence`,
 * `qstring`, `basecall_type`, `model_version_id`, `modbase_model_version_id`
 * and a non-zero `model_stride`; a non-zero `block_count`; barcoding results,
 * when present, their three names and front and rear results; base-
 * modification data, when present, all four of its fields and a context of
 * at most vorn::bam::BaseModContext::MAX_CONTEXT_LENGTH characters whose
 * ":"-separated parts have at most MAX_MOTIF_LENGTH characters each.
 * A fault reads like "missing field called_block.sequence", "model_stride is 0"
 * or "base_mod_context holds 5000 characters, more than the 4003 allowed".
 */
std::optional<std::string> find_first_block_fault(const zorvan_ipc::ReadBlockData& block);

/**
 * The first fault of a later block of a called read, or none: @p block (null
 * when the reply held no block) must carry `called_block` with `sequence` and
 * `qstring`, and base-modification data, when present, its `base_mod_probs`.
 */
std::optional<std::string> find_later_block_fault(const zorvan_ipc::ReadBlockData* block);

}  // namespace trellan
