#pragma once

// How the test basecall server "calls" a read: fixed rules over the read's
// samples, so that tests can predict every result a client gets back.

#include <cstdint>
#include <string>
#include <vector>

#include "interfaces/read_holder.h"
#include "ipc_tools/connection_info.h"
#include "testing/recorded_request.h"

namespace test_server {

/// The model stride the test server calls with: one base per 5 samples.
constexpr uint32_t TEST_MODEL_STRIDE = 5;

/// A read as the server received it: its fields, taken from its first block
/// (whose samples are moved into `samples`), and the samples of all its
/// blocks with the number each block brought.
struct ReceivedRead {
    RecordedBlock first_block;
    std::vector<int16_t> samples;
    std::vector<size_t> block_sizes;
};

/// The bases of one returned block.
struct CalledStretch {
    std::string sequence;
    std::string qstring;
    std::vector<uint8_t> moves;
};

/**
 * A called read, ready to be returned in as many called blocks as it was sent
 * in raw blocks.
 *
 * Rules, with s the first sample of each window of TEST_MODEL_STRIDE samples
 * from the start of the read, taken as unsigned 16-bit (u):
 * - every full window gives one base "ACGT"[u % 4], quality value q = u % 41
 *   (character '!' + q) and move byte u % 2; the samples of a last, partial
 *   window are trimmed (`trimmed_samples`);
 * - block i returns the bases of the windows that begin among its samples;
 * - `mean_qscore` is the mean of the quality values (0 without bases);
 *   `median` is the lower median of the samples and `med_abs_dev` the lower
 *   median of their distances from it;
 * - with barcode kits registered: kit = the first kit named, arrangement
 *   "barcode" + two digits of (sum of the samples mod 12) + 1, variant "n/a",
 *   score 95.5, trims 10 and 20, front {score 90.5, begin index 3, length 24},
 *   rear {score 80.5, end index = number of bases, length 24};
 * - with an alignment index registered and at least one base: one alignment
 *   to "ref", direction '+', genome 100 to 100 + bases, strand 0 to bases,
 *   bases events, aligned and correct, coverage, identity and accuracy 1,
 *   strand score 2 × bases, mapping quality 60, and the SAM line
 *   "<read_id>\t0\tref\t101\t60\t<bases>M\t*\t0\t0\t<sequence>\t<qstring>";
 *   with a BED file registered as well, one BED hit
 *   "ref\t100\t<100 + bases>\t<read_id>\t0\t+".
 */
struct CalledRead {
    ReceivedRead received;
    std::vector<CalledStretch> blocks;
    uint32_t sequence_length = 0;
    uint32_t trimmed_samples = 0;
    float mean_qscore = 0;
    float median = 0;
    float med_abs_dev = 0;
    bool barcoded = false;
    /// Barcoding and alignment results as a client holds them after
    /// unpacking: the barcoding keys, "alignment_sam_record",
    /// "alignment_bed_lines" and the `align_results` table.
    interfaces::ReadHolder results;
};

/// Calls @p read for a client registered with @p registration.
CalledRead call_read(ReceivedRead read, const ipc_tools::ConnectionInfo& registration);

}  // namespace test_server
