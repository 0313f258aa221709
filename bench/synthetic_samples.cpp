#include "bench/synthetic_samples.h"

namespace bench {

namespace {

// A small linear congruential generator: the benchmarks need the same
// samples on every run and machine, not statistical quality.
class SampleNoise {
public:
    explicit SampleNoise(uint64_t seed) : m_state(seed * 2 + 1) {}
    uint32_t next() {
        m_state = m_state * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<uint32_t>(m_state >> 33);
    }

private:
    uint64_t m_state;
};

// Roughly one level per base at 4 kHz and 400 bases/s.
constexpr size_t SAMPLES_PER_LEVEL = 10;

}  // namespace

std::vector<int16_t> synthetic_samples(size_t count, uint64_t seed) {
    SampleNoise noise(seed);
    std::vector<int16_t> samples(count);
    int level = 500;
    for (size_t i = 0; i < count; ++i) {
        if (i % SAMPLES_PER_LEVEL == 0) {
            level = 400 + static_cast<int>(noise.next() % 200);
        }
        samples[i] = static_cast<int16_t>(level + static_cast<int>(noise.next() % 21) - 10);
    }
    return samples;
}

}  // namespace bench
