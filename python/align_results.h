#pragma once

/// @file
/// `apps::AlignResults`: one row of a read's alignment-results table as a
/// numpy record.
///
/// The record mirrors the table's 320-byte row byte for byte (see
/// interfaces/read_alignment.h), so rows are copied into record arrays as raw
/// bytes. The offsets below are part of the module's Python interface.

#include <cstddef>
#include <cstdint>

namespace apps {

struct AlignResults {
    /// The reference name, NUL-padded; numpy shows it without trailing NULs.
    char genome[254];
    /// The strand's direction character followed by a zero byte.
    char direction[2];
    int32_t genome_start;
    int32_t genome_end;
    int32_t strand_start;
    int32_t strand_end;
    int32_t num_events;
    int32_t num_insertions;
    int32_t num_deletions;
    int32_t num_aligned;
    int32_t num_correct;
    float coverage;
    float identity;
    float accuracy;
    int32_t score;
    int32_t bed_hits;
    int32_t mapping_quality;
    uint8_t secondary_alignment;
    uint8_t supplementary_alignment;
    // Two bytes of padding end the row; they belong to no field.
};

static_assert(sizeof(AlignResults) == 320, "an alignment record is one 320-byte table row");
static_assert(offsetof(AlignResults, direction) == 254);
static_assert(offsetof(AlignResults, genome_start) == 256);
static_assert(offsetof(AlignResults, num_correct) == 288);
static_assert(offsetof(AlignResults, coverage) == 292);
static_assert(offsetof(AlignResults, accuracy) == 300);
static_assert(offsetof(AlignResults, score) == 304);
static_assert(offsetof(AlignResults, mapping_quality) == 312);
static_assert(offsetof(AlignResults, secondary_alignment) == 316);
static_assert(offsetof(AlignResults, supplementary_alignment) == 317);

/// Registers the record with numpy as a structured dtype of its 19 fields.
/// Imports numpy on first use.
/// @throws pybind11::error_already_set when numpy cannot be imported.
void register_align_results_dtype();

}  // namespace apps
