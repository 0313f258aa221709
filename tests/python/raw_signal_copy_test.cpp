// The samples of "raw_data" reach the read in their logical order whatever
// the array's layout: contiguous aligned arrays take a single copy, others one
// sample at a time.

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "apps/read.h"
#include "python/read_conversion.h"
#include "tests/python/embedded_python.h"

namespace py = pybind11;
using namespace py::literals;
using pelmora_test::python_eval;

namespace {

// Builds a read dict around the array with fixed other fields, converts it with dict_to_read and
// returns the raw_data samples, count of them, copied out of the read.
std::vector<int16_t> samples_stored_from(const std::string& array_expression) {
    const py::dict input = python_eval(
            "{'read_tag': 1, 'read_id': 'r', 'daq_offset': 0.0, 'daq_scaling': 1.0, 'sampling_rate': 1.0,"
            " 'start_time': 0, 'raw_data': raw_data}",
            py::dict("raw_data"_a = python_eval(array_expression.c_str())));
    apps::Read read;
    EXPECT_TRUE(pelmora::dict_to_read(input, read)) << array_expression;
    const auto& raw_data = read.get_datasets().at(dataset::raw_data);
    const int16_t* samples = raw_data.get_array<int16_t>();
    return std::vector<int16_t>(samples, samples + raw_data.count);
}

TEST(DictToRead, SamplesKeepTheirLogicalOrderInEveryLayout) {
    struct Case {
        const char* array;
        std::vector<int16_t> samples;
    };
    // The layouts: contiguous, starting one byte off alignment, a step of 3, a negative stride,
    // one column of a 2-D array, a zero stride repeating one element, a single sample and an empty
    // array.
    const std::vector<Case> cases = {
            {"np.array([1, -2, 32767, -32768], dtype=np.int16)", {1, -2, 32767, -32768}},
            // Contiguous but one byte off alignment: numpy allows it.
            {"np.frombuffer(b'\\x00\\x01\\x00\\x02\\x00', dtype=np.int16, offset=1)", {1, 2}},
            {"np.arange(10, dtype=np.int16)[1::3]", {1, 4, 7}},
            {"np.arange(4, dtype=np.int16)[::-1]", {3, 2, 1, 0}},
            {"np.arange(6, dtype=np.int16).reshape(2, 3)[:, 1]", {1, 4}},
            {"np.lib.stride_tricks.as_strided(np.array([9], dtype=np.int16), shape=(3,), strides=(0,))", {9, 9, 9}},
            {"np.array([5], dtype=np.int16)", {5}},
            {"np.zeros(0, dtype=np.int16)", {}},
    };
    for (const auto& test : cases) {
        EXPECT_EQ(samples_stored_from(test.array), test.samples) << test.array;
    }
}

TEST(DictToRead, ALongContiguousReadIsCopiedWhole) {
    // Values wrap every 65536 samples, so index k holds k % 65536 - 32768: index 0 holds -32768
    // and index 32768 holds 0.
    const char* array = "(np.arange(1024000) % 65536 - 32768).astype(np.int16)";
    const std::vector<int16_t> stored = samples_stored_from(array);
    ASSERT_EQ(stored.size(), 1024000u);
    // Every 4099th sample checks positions all through the buffer without a million assertions.
    for (size_t k = 0; k < stored.size(); k += 4099) {
        ASSERT_EQ(stored[k], static_cast<int16_t>(static_cast<int64_t>(k % 65536) - 32768)) << k;
    }
    // The last index, 1023999, gives 1023999 % 65536 = 40959, and 40959 - 32768 = 8191.
    EXPECT_EQ(stored.back(), static_cast<int16_t>(1023999 % 65536 - 32768));
}

}  // namespace
