// A server answers one 1,000-sample read with sub-read blocks that each carry
// 8 MB of sequence and 8 MB of qualities in a single block. The client
// measures the first block of a read against its samples as it does the
// later ones, so the first such block is a malformed reply, which ends the
// connection before anything of it is kept: the process's peak resident
// memory grows by no more than the frames in transit and a constant, and the
// read comes back exactly once, uncalled, without sub-reads.

#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "hostile_read_run.h"

namespace {

constexpr uint32_t read_samples = 1'000;
constexpr uint64_t text_bytes = 8'000'000;

TEST(FatCalledBlock, AFirstBlockBeyondWhatTheReadsSamplesBoundIsRefusedAtOnce) {
    reliability::expect_fat_sub_reads_refused_at_once(
            read_samples, 2 * text_bytes,
            [](testkit::CalledBlockSpec& spec) {
                spec.sequence = std::string(text_bytes, 'A');
                spec.qstring = std::string(text_bytes, '!');
            },
            "blocks carry more than 64000 bytes for 1000 samples in block 0");
}

}  // namespace
