// The read conversions with inputs Python callers cannot make: the typed
// values a read dictionary leaves in the read, and called reads holding items
// that cannot be converted.

#include "python/read_conversion.h"

#include <cstdint>
#include <string>
#include <typeinfo>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "apps/read.h"
#include "tests/python/embedded_python.h"

namespace py = pybind11;
namespace v2 = vorn::data_wrappers::v2;
using namespace py::literals;
using pelmora_test::python_eval;
using ::testing::ElementsAre;

namespace {

// Looks up @p key in the read's metadata as a T. A missing key, or a value stored under another
// type, makes extract return false. That fails the test without stopping it, and a
// value-initialised T comes back so the caller's comparison still runs.
template <typename T>
T stored(const apps::Read& read, const std::string& key) {
    T* value = nullptr;
    EXPECT_TRUE(read.get_metadata().extract(key, value)) << key << " is absent or of another type";
    return value != nullptr ? *value : T{};
}

TEST(DictToRead, StoresEachValueWithTheTypeTheLibraryReads) {
    // The raw_data array is a reversed, strided view of 0..9 that takes every third element from
    // the end: 9, 6, 3, 0. The expected samples show the conversion follows those strides rather
    // than reading contiguous memory.
    const py::dict input = python_eval(
            "{'read_tag': 7, 'read_id': 'r7', 'raw_data': np.arange(10, dtype=np.int16)[::-3], 'daq_offset': 1.1,"
            " 'daq_scaling': 2.0, 'sampling_rate': 4000.0, 'start_time': 2**64 - 1, 'override_scaling': True,"
            " 'scaling_med': 3.0, 'scaling_mad': 4.0, 'channel': -5, 'mux': -1, 'run_id': '', 'duration': 9,"
            " 'ignored': 1.5}");
    apps::Read read;
    ASSERT_TRUE(pelmora::dict_to_read(input, read));

    EXPECT_EQ(read.get_read_tag(), 7u);
    EXPECT_EQ(stored<std::string>(read, "read_id"), "r7");
    EXPECT_EQ(stored<float>(read, "daq_offset"), 1.1f);
    EXPECT_EQ(stored<float>(read, "daq_scaling"), 2.0f);
    EXPECT_EQ(stored<float>(read, "sampling_rate"), 4000.0f);
    // 2**64 - 1 is the largest uint64_t value and is expected to arrive unchanged.
    EXPECT_EQ(stored<uint64_t>(read, "start_time"), 18446744073709551615ull);
    EXPECT_EQ(stored<bool>(read, "scaling_override"), true);
    EXPECT_EQ(stored<float>(read, "scaling_override_median"), 3.0f);
    EXPECT_EQ(stored<float>(read, "scaling_override_med_abs_dev"), 4.0f);
    EXPECT_EQ(stored<int32_t>(read, "channel"), -5);
    // The Python -1 given for mux is stored as uint32_t and wraps to 2^32 - 1.
    EXPECT_EQ(stored<uint32_t>(read, "mux"), 4294967295u);
    EXPECT_EQ(stored<std::string>(read, "run_id"), "");
    EXPECT_EQ(stored<uint64_t>(read, "duration"), 9u);
    // Twelve is the fifteen input keys less three: read_tag, which sets the read tag; raw_data,
    // which becomes a data set; and 'ignored', which is dropped.
    EXPECT_EQ(read.get_metadata().size(), 12u);

    ASSERT_EQ(read.get_datasets().size(), 1u);
    const v2::DataSetData& raw_data = read.get_datasets().at(dataset::raw_data);
    EXPECT_EQ(raw_data.type, v2::DataSetType::int16);
    EXPECT_EQ(raw_data.element_size, 2u);
    // A one-dimensional array leaves rows and cols at zero, and its length is held in count.
    EXPECT_EQ((std::make_pair(raw_data.rows, raw_data.cols)), std::make_pair(uint64_t{0}, uint64_t{0}));
    const int16_t* samples = raw_data.get_array<int16_t>();
    EXPECT_THAT(std::vector<int16_t>(samples, samples + raw_data.count), ElementsAre(9, 6, 3, 0));
    EXPECT_TRUE(raw_data.metadata.empty());
}

TEST(DictToRead, TheSamplesAreACopy) {
    py::dict input = python_eval(
            "{'read_tag': 1, 'read_id': 'r', 'raw_data': np.array([1, 2, 3], dtype=np.int16), 'daq_offset': 0.0,"
            " 'daq_scaling': 1.0, 'sampling_rate': 1.0, 'start_time': 0}");
    apps::Read read;
    ASSERT_TRUE(pelmora::dict_to_read(input, read));
    // Zeroing the Python array after the conversion leaves the read's third sample at 3, which
    // shows the read holds its own samples.
    python_eval("a.fill(0)", py::dict("a"_a = input["raw_data"]));
    EXPECT_EQ(read.get_datasets().at(dataset::raw_data).get_array<int16_t>()[2], 3);
}

// A called read as the library hands it back, with one metadata value and one
// data set that cannot be shown to Python.
apps::Read read_with_bad_items() {
    apps::Read read;
    read.set_read_tag(12);
    read.get_metadata().insert("read_id", "r12");
    // A lone 0xff byte is not valid UTF-8, so Python cannot turn this value into a str.
    read.get_metadata().insert("run_id", std::string("\xff"));
    read.get_metadata().insert<uint64_t>("duration", 3);
    v2::DataSetData sequence;
    sequence.own(std::string("ACG"));
    read.get_datasets().emplace(dataset::sequence, std::move(sequence));
    v2::DataSetData moves;
    moves.own(std::vector<uint8_t>{1, 0, 1, 1}, 2, 2);
    // Setting rows to 3 gives a 3 x 2 shape against the 4 elements owned, which is the mismatch
    // the problem text below reports.
    moves.rows = 3;
    read.get_datasets().emplace(dataset::movement, std::move(moves));
    return read;
}

TEST(CompletedReadToDict, LeavesOutWhatCannotBeConvertedAndSaysWhy) {
    const apps::Read read = read_with_bad_items();
    std::vector<std::string> problems;
    const py::dict converted = pelmora::completed_read_to_dict(read, problems);

    // run_id is missing from the metadata and movement from the data sets, while the items that
    // convert keep their values.
    EXPECT_EQ(py::repr(converted["metadata"]).cast<std::string>(), "{'duration': 3, 'read_id': 'r12'}");
    EXPECT_EQ(py::repr(converted["datasets"]).cast<std::string>(), "{'sequence': 'ACG'}");
    EXPECT_EQ(converted["read_tag"].cast<int>(), 12);
    ASSERT_EQ(problems.size(), 2u);
    // The metadata problem comes before the data set problem, and each one names the read by its
    // id, read tag and sub tag.
    EXPECT_THAT(problems[0], ::testing::StartsWith("Read 'r12' (read tag 12, sub tag 0): metadata 'run_id' left out: "
                                                   "UnicodeDecodeError: 'utf-8' codec can't decode byte 0xff"));
    EXPECT_EQ(problems[1],
              "Read 'r12' (read tag 12, sub tag 0): data set 'movement' left out: Data set shape (3 x 2) does not "
              "match its element count (4)");
}

TEST(ReadToDict, RaisesWithoutAHandler) {
    // Converted without a problems list, the same read is expected to raise the run_id value's
    // UnicodeDecodeError instead of leaving the value out.
    const apps::Read read = read_with_bad_items();
    try {
        pelmora::read_to_dict(read);
        FAIL() << "no error";
    } catch (py::error_already_set& error) {
        EXPECT_TRUE(error.matches(PyExc_UnicodeDecodeError));
    }
}

}  // namespace
