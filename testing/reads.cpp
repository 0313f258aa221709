/*
 * Builds deterministic test reads. It provides sample generators, a ramp and seeded synthetic
 * signal, and ReadHolders with the metadata a caller supplies, optionally extended with the keys
 * the engine adds. Helpers format read tags as text. Every function depends only on its arguments,
 * so equal inputs give equal reads.
 */
#include "testing/reads.h"

#include "testing/data_sets.h"

namespace testkit {

namespace {

// A small linear congruential generator: the same samples everywhere matter
// here, not statistical quality.
class SampleNoise {
public:
    explicit SampleNoise(uint64_t seed) : m_state(seed * 2 + 1) {}
    uint32_t next() {
        // Each call advances a 64-bit linear congruential state and returns its top 31 bits.
        m_state = m_state * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<uint32_t>(m_state >> 33);
    }

private:
    uint64_t m_state;
};

// Roughly one level per base at 4 kHz and 400 bases/s.
constexpr size_t SAMPLES_PER_LEVEL = 10;

}  // namespace

std::vector<int16_t> ramp(size_t count) {
    std::vector<int16_t> samples(count);
    for (size_t i = 0; i < count; ++i) {
        samples[i] = static_cast<int16_t>(i);
    }
    return samples;
}

std::vector<int16_t> synthetic_samples(size_t count, uint64_t seed) {
    SampleNoise noise(seed);
    std::vector<int16_t> samples(count);
    // The 500 is replaced at i = 0, so every level is drawn from 400 to 599. Each sample adds
    // noise from -10 to 10, keeping samples within 390..609.
    int level = 500;
    for (size_t i = 0; i < count; ++i) {
        // A sample that starts a level draws twice, level then noise, so the order of draws is
        // fixed for each seed.
        if (i % SAMPLES_PER_LEVEL == 0) {
            level = 400 + static_cast<int>(noise.next() % 200);
        }
        samples[i] = static_cast<int16_t>(level + static_cast<int>(noise.next() % 21) - 10);
    }
    return samples;
}

interfaces::ReadHolder caller_read(uint64_t read_tag, std::vector<int16_t> samples) {
    interfaces::ReadHolder read;
    read.read_tag = read_tag;
    auto& metadata = read.metadata;
    metadata.insert("read_id", "read-" + std::to_string(read_tag));
    metadata.insert("daq_offset", -12.5f);
    metadata.insert("daq_scaling", 0.25f);
    metadata.insert("sampling_rate", 4000.0f);
    metadata.insert("start_time", uint64_t{123456});
    read.datasets.emplace(dataset::raw_data, owned_data_set(std::move(samples)));
    return read;
}

interfaces::ReadHolder engine_read(uint64_t read_tag, std::vector<int16_t> samples) {
    // The count is taken before samples is moved into caller_read.
    const auto count = static_cast<uint64_t>(samples.size());
    interfaces::ReadHolder read = caller_read(read_tag, std::move(samples));
    read.metadata.insert("strand_id", "strand-" + std::to_string(read_tag));
    read.metadata.insert("duration", count);
    return read;
}

interfaces::ReadHolder synthetic_read(uint64_t read_tag, size_t samples) {
    // Seeding with the read tag makes each read's signal reproducible from its tag alone.
    return engine_read(read_tag, synthetic_samples(samples, read_tag));
}

std::unique_ptr<interfaces::ReadHolder> engine_read_ptr(uint64_t read_tag, uint64_t samples) {
    return std::make_unique<interfaces::ReadHolder>(engine_read(read_tag, ramp(samples)));
}

interfaces::ReadList engine_reads(const std::vector<std::pair<uint64_t, uint64_t>>& reads) {
    interfaces::ReadList list;
    for (const auto& [read_tag, samples] : reads) {
        list.push_back(engine_read_ptr(read_tag, samples));
    }
    return list;
}

std::string tag_text(uint64_t read_tag, uint64_t sub_tag) {
    // A sub tag of 0 means no sub-read: (7, 0) gives 7 and (7, 2) gives 7.2.
    return std::to_string(read_tag) + (sub_tag != 0 ? "." + std::to_string(sub_tag) : std::string());
}

std::vector<std::string> tags_of(const interfaces::ReadList& reads) {
    std::vector<std::string> tags;
    for (const auto& read : reads) {
        tags.push_back(tag_text(read->read_tag, read->sub_tag));
    }
    return tags;
}

}  // namespace testkit
