// A server answers one 1,000-sample read with sub-read blocks that each carry
// as many alignment rows as the verifier lets a message hold, all one empty
// row: 4 MB on the wire, 320 MB as the client's alignment table, so that a
// client that kept them would hold 5 GB for the read's 16 sub-reads. The
// client counts a first block's alignment rows at their kept size against
// the read's samples, so the first such block is a malformed reply, which
// ends the connection before anything of it is kept: the process's peak
// resident memory grows by no more than the frames in transit and a
// constant, and the read comes back exactly once, uncalled, without
// sub-reads.

#include <cstdint>

#include <gtest/gtest.h>

#include "hostile_read_run.h"

namespace {

constexpr uint32_t read_samples = 1'000;
// The verifier takes 1,000,000 tables a message: the message's, the block's,
// the called data's, and one for each row.
constexpr uint32_t rows = 1'000'000 - 3;

TEST(FatAlignmentRows, AFirstBlockWhoseAlignmentRowsPassWhatTheReadsSamplesBoundIsRefusedAtOnce) {
    // Each row is an offset into the vector.
    reliability::expect_fat_sub_reads_refused_at_once(
            read_samples, uint64_t{rows} * sizeof(uint32_t),
            [](testkit::CalledBlockSpec& spec) { spec.alignments = testkit::repeated_alignment_row({}, rows); },
            "blocks carry more than 64000 bytes for 1000 samples in block 0");
}

}  // namespace
