// The test server's signal measures: the lower median of the samples and of
// their distances from it, across the whole 16-bit range.

#include "testing/read_calling.h"

#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

namespace {

test_server::CalledRead call(std::vector<int16_t> samples) {
    test_server::ReceivedRead read;
    read.block_sizes = {samples.size()};
    read.samples = std::move(samples);
    return test_server::call_read(std::move(read), {});
}

TEST(ReadCalling, MediansAreTheLowerMediansOfSamplesAndDistances) {
    struct Case {
        std::vector<int16_t> samples;
        float median;
        float med_abs_dev;
    };
    const Case cases[] = {
            {{}, 0, 0},
            {{5}, 5, 0},
            // An even count takes the lower of the two middle values, for both measures.
            {{4, 1, 3, 2}, 2, 1},
            {{-32768, 32767, 0}, 0, 32767},
            {{32767, -32768}, -32768, 0},
            {{32767, 32767, -32768}, 32767, 0},
            {{-7, -7, -9, 100, -8}, -7, 1},
    };
    for (const Case& c : cases) {
        const test_server::CalledRead called = call(c.samples);
        EXPECT_EQ(called.median, c.median) << testing::PrintToString(c.samples);
        EXPECT_EQ(called.med_abs_dev, c.med_abs_dev) << testing::PrintToString(c.samples);
    }
}

}  // namespace
