#include "interfaces/mean_qscore.h"

#include <cmath>
#include <cstdint>

namespace interfaces {
namespace {

float optional_float(const vorn::data_wrappers::v2::Metadata& metadata, const std::string& key, float fallback) {
    float* value = nullptr;
    return metadata.extract(key, value) ? *value : fallback;
}

}  // namespace

void store_mean_qscore(vorn::data_wrappers::v2::Metadata& metadata, const std::string& qualities) {
    const float shift = optional_float(metadata, "qscore_shift", 0.0f);
    const float scale = optional_float(metadata, "qscore_scale", 1.0f);

    // The last digits of the result depend on evaluating each step in float, in this order.
    float sum = 0.0f;
    for (const char character : qualities) {
        const int phred = static_cast<int8_t>(character) - 33;
        const float exponent = -((static_cast<float>(phred) - shift) / scale) / 10.0f;
        sum += std::pow(10.0f, exponent);
    }
    const float mean = sum / static_cast<float>(qualities.size());
    const float qscore = static_cast<float>(std::log10(static_cast<double>(mean)) * -10.0) * scale + shift;

    // A NaN fails the comparison too, and so becomes 1.
    const float bounded = qscore > 1.0f ? std::fmin(qscore, 90.0f) : 1.0f;
    metadata.insert("mean_qscore", bounded);
}

}  // namespace interfaces
