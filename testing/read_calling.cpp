/*
 * Turns a received read into a called read by fixed arithmetic on its samples. call_read runs the
 * steps in order. call_bases fills the per-block stretches and sequence_length, and measure_signal
 * fills the two medians. Only after that do add_barcoding and add_alignment read sequence_length
 * and the stretches and add to the read's ReadHolder. The helpers share no state beyond the
 * CalledRead they are given, and ValueCounts provides both medians as a counting histogram.
 */
#include "testing/read_calling.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numeric>
#include <utility>

#include "interfaces/read_alignment.h"

namespace test_server {

namespace {

using vorn::data_wrappers::v2::DataSetData;
using vorn::data_wrappers::v2::DataTable;

const char BASES[] = "ACGT";
constexpr uint16_t QUALITY_LEVELS = 41;
const std::string REFERENCE = "ref";
constexpr int32_t REFERENCE_START = 100;

// How often each value of a range of integers occurs.
class ValueCounts {
public:
    // Holds one counter per integer from lowest to highest inclusive, so highest must not be below
    // lowest; for example, (-3, 2) gives six counters.
    ValueCounts(int32_t lowest, int32_t highest) : m_lowest(lowest), m_counts(highest - lowest + 1) {}

    void add(int32_t value) {
        ++m_counts[static_cast<size_t>(value - m_lowest)];
        ++m_total;
    }

    /// The value at position (n - 1) / 2 of the n values in ascending order; 0 without values.
    float lower_median() const {
        if (m_total == 0) {
            return 0;
        }
        const uint64_t position = (m_total - 1) / 2;
        uint64_t seen = 0;
        size_t i = 0;
        // Walks the counters until the running total would pass the target position. Example:
        // samples 3,1,2,5 give counts [1,1,1,0,1] for 1..5, n = 4 and position 1. The first
        // counter brings seen to 1, the second would make 2, which exceeds 1, so the result is 1 +
        // 1 = 2.
        while (seen + m_counts[i] <= position) {
            seen += m_counts[i++];
        }
        return static_cast<float>(m_lowest + static_cast<int32_t>(i));
    }

private:
    int32_t m_lowest;
    std::vector<uint64_t> m_counts;
    uint64_t m_total = 0;
};

void call_bases(CalledRead& called) {
    const auto& samples = called.received.samples;
    // Only full windows count; the samples after the last multiple of the stride form the trimmed
    // tail.
    const size_t windows = samples.size() / TEST_MODEL_STRIDE;
    size_t block_start = 0;
    uint64_t quality_sum = 0;
    for (const size_t block_size : called.received.block_sizes) {
        CalledStretch stretch;
        // The windows that begin among this block's samples.
        const size_t first_window = (block_start + TEST_MODEL_STRIDE - 1) / TEST_MODEL_STRIDE;
        block_start += block_size;
        // end_window is the ceiling of the next block's start over the stride, capped at the full
        // windows. Example with stride 5 and blocks of 7 and 6 samples: block 0 gets windows 0 and
        // 1, since window 1 starts at sample 5. Block 1 gets first 2 and end min(2, 3) = 2, so an
        // empty stretch.
        const size_t end_window = std::min(windows, (block_start + TEST_MODEL_STRIDE - 1) / TEST_MODEL_STRIDE);
        const size_t bases = end_window > first_window ? end_window - first_window : 0;
        stretch.sequence.reserve(bases);
        stretch.qstring.reserve(bases);
        stretch.moves.reserve(bases);
        for (size_t window = first_window; window < end_window; ++window) {
            // The window's first sample is taken as unsigned 16-bit, so -1 becomes 65535. Sample
            // 42 gives base G (42 % 4 = 2), quality 1 and move 0.
            const auto value = static_cast<uint16_t>(samples[window * TEST_MODEL_STRIDE]);
            const auto quality = static_cast<uint16_t>(value % QUALITY_LEVELS);
            stretch.sequence += BASES[value % 4];
            stretch.qstring += static_cast<char>('!' + quality);
            stretch.moves.push_back(static_cast<uint8_t>(value % 2));
            quality_sum += quality;
        }
        // A stretch is pushed for every block, empty or not, so blocks keeps one entry per raw
        // block.
        called.blocks.push_back(std::move(stretch));
    }
    called.sequence_length = static_cast<uint32_t>(windows);
    called.trimmed_samples = static_cast<uint32_t>(samples.size() % TEST_MODEL_STRIDE);
    called.mean_qscore = windows == 0 ? 0.0f : static_cast<float>(quality_sum) / static_cast<float>(windows);
}

// The medians are taken by counting values between the smallest and the
// largest sample rather than by sorting: the server calls every read on its
// one thread, which bounds any client measured against it. Samples and their
// distances from the median are integers, so the floats are exact either way.
void measure_signal(CalledRead& called) {
    const auto& samples = called.received.samples;
    if (samples.empty()) {
        return;
    }
    // A plain loop of min and max, which compiles without branches.
    int32_t smallest = samples.front();
    int32_t largest = samples.front();
    for (const int16_t sample : samples) {
        smallest = std::min<int32_t>(smallest, sample);
        largest = std::max<int32_t>(largest, sample);
    }
    ValueCounts sample_counts(smallest, largest);
    for (const int16_t sample : samples) {
        sample_counts.add(sample);
    }
    called.median = sample_counts.lower_median();
    const auto median = static_cast<int32_t>(called.median);
    // The median is cut back to an integer, which is exact because lower_median returns a sample
    // value. The deviation range runs from 0 to the farther extreme, so every distance fits. With
    // samples 3,1,2,5 and median 2, the distances 1,1,0,3 give 1.
    ValueCounts deviation_counts(0, std::max(median - smallest, largest - median));
    for (const int16_t sample : samples) {
        deviation_counts.add(std::abs(sample - median));
    }
    called.med_abs_dev = deviation_counts.lower_median();
}

std::string whole(const std::vector<CalledStretch>& blocks, std::string CalledStretch::*part) {
    std::string text;
    for (const auto& block : blocks) {
        text += block.*part;
    }
    return text;
}

void add_barcoding(CalledRead& called, const std::string& kits) {
    const auto& samples = called.received.samples;
    const int64_t sample_sum = std::accumulate(samples.begin(), samples.end(), int64_t{0});
    // Adding 12 before the second modulo keeps negative sums in 0..11: a sum of -5 gives (-5 + 12)
    // % 12 + 1 = 8, so barcode08.
    const int64_t barcode = (sample_sum % 12 + 12) % 12 + 1;
    char arrangement[16];
    std::snprintf(arrangement, sizeof(arrangement), "barcode%02d", static_cast<int>(barcode));

    auto& metadata = called.results.metadata;
    // With no space in the kit list, find returns npos and the whole list is taken as the kit
    // name.
    metadata.insert("barcode_kit", kits.substr(0, kits.find(' ')));
    metadata.insert("barcode_arrangement", std::string(arrangement));
    metadata.insert("barcode_variant", "n/a");
    metadata.insert("barcode_score", 95.5f);
    metadata.insert("trim_front", int32_t{10});
    metadata.insert("trim_rear", int32_t{20});
    metadata.insert("barcode_front_score", 90.5f);
    metadata.insert("barcode_front_begin_index", int32_t{3});
    metadata.insert("barcode_front_foundseq_length", int32_t{24});
    metadata.insert("barcode_rear_score", 80.5f);
    metadata.insert("barcode_rear_end_index", static_cast<int32_t>(called.sequence_length));
    metadata.insert("barcode_rear_foundseq_length", int32_t{24});
    called.barcoded = true;
}

void add_alignment(CalledRead& called, bool with_bed_hit) {
    const auto bases = static_cast<int32_t>(called.sequence_length);
    const std::string& read_id = called.received.first_block.read_id;
    DataTable table = interfaces::ReadAlignmentHelper::create_alignment_table(1);
    // Copies the three characters of REFERENCE, without a terminator, to the start of the single
    // row's data.
    std::memcpy(table.row_data.data(), REFERENCE.data(), REFERENCE.size());
    table.view_field<int8_t>("Direction")[0] = '+';
    const std::pair<const char*, int32_t> counts[] = {
            {"GenomeStart", REFERENCE_START},
            {"GenomeEnd", REFERENCE_START + bases},
            {"StrandStart", 0},
            {"StrandEnd", bases},
            {"NumEvents", bases},
            {"NumAligned", bases},
            {"NumCorrect", bases},
            {"StrandScore", 2 * bases},
            {"MappingQuality", 60},
            {"BedHits", with_bed_hit ? 1 : 0},
    };
    for (const auto& [column, value] : counts) {
        table.view_field<int32_t>(column)[0] = value;
    }
    for (const char* column : {"Coverage", "Identity", "Accuracy"}) {
        table.view_field<float>(column)[0] = 1.0f;
    }

    auto& metadata = called.results.metadata;
    // The SAM position is REFERENCE_START + 1 because SAM counts from 1 while the BED line below
    // starts from 0. The CIGAR is bases matches, and the sequence and qualities are the blocks
    // joined in order.
    metadata.insert("alignment_sam_record", read_id + "\t0\t" + REFERENCE + "\t" + std::to_string(REFERENCE_START + 1) +
                                                    "\t60\t" + std::to_string(bases) + "M\t*\t0\t0\t" +
                                                    whole(called.blocks, &CalledStretch::sequence) + "\t" +
                                                    whole(called.blocks, &CalledStretch::qstring));
    if (with_bed_hit) {
        metadata.insert("alignment_bed_lines", REFERENCE + "\t" + std::to_string(REFERENCE_START) + "\t" +
                                                       std::to_string(REFERENCE_START + bases) + "\t" + read_id +
                                                       "\t0\t+");
    }
    DataSetData data_set;
    data_set.own(std::move(table));
    called.results.datasets.emplace(dataset::align_results, std::move(data_set));
}

}  // namespace

CalledRead call_read(ReceivedRead read, const ipc_tools::ConnectionInfo& registration) {
    CalledRead called;
    called.received = std::move(read);
    call_bases(called);
    measure_signal(called);
    if (!registration.barcode_kits.empty()) {
        add_barcoding(called, registration.barcode_kits);
    }
    // Alignment needs at least one base, while barcoding is added even to a read with none.
    if (!registration.align_ref.empty() && called.sequence_length > 0) {
        add_alignment(called, !registration.bed_file.empty());
    }
    return called;
}

}  // namespace test_server
