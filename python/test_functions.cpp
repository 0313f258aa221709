/*
 * Exposes fixed conversion round trips to Python: each test function builds a known C++ value
 * (metadata, data sets or a read) or a known Python dict, runs one conversion on it and returns
 * the result for a Python test to compare. The data sets come from fixed_datasets, so the data-set
 * and read tests check the same samples and sequence. None of them calls the server.
 */
#include "python/test_functions.h"

#include <cstdint>
#include <numeric>
#include <vector>

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include "apps/read.h"
#include "python/data_set_conversion.h"
#include "python/docstrings.h"
#include "python/metadata_conversion.h"
#include "python/param_conversion.h"
#include "python/read_conversion.h"
#include "python/thread_preparation.h"

namespace py = pybind11;
namespace v2 = vorn::data_wrappers::v2;
using namespace py::literals;

namespace pelmora {

namespace {

// The largest accepted read tag minus 9.
constexpr uint64_t fixed_read_tag = 4294967286ull;
// 12000450138 is above 4294967295, the largest 32-bit unsigned value, so a uint64 value that
// passed through a 32-bit type would come back changed.
constexpr uint64_t fixed_duration = 12000450138ull;

// Builds a fresh map on each call, so each caller gets data sets of its own. raw_data holds the
// 1000 int16 samples 0, 1, ..., 999 (iota counts up from 0), and sequence holds a 10-letter text;
// the two keys differ, so neither emplace is ignored.
DatasetMap fixed_datasets() {
    std::vector<int16_t> samples(1000);
    std::iota(samples.begin(), samples.end(), int16_t{0});
    v2::DataSetData raw_data;
    raw_data.own(std::move(samples));
    v2::DataSetData sequence;
    sequence.own(std::string("ACGTCGTGTT"));

    DatasetMap datasets;
    datasets.emplace(dataset::raw_data, std::move(raw_data));
    datasets.emplace(dataset::sequence, std::move(sequence));
    return datasets;
}

// Covers four value kinds: a text, an int32, a float and the uint64 duration.
py::dict test_metadata_to_dict() {
    v2::Metadata metadata;
    metadata.insert("read_id", "Test read-id");
    metadata.insert<int32_t>("channel", 4);
    metadata.insert<float>("daq_scaling", 2.7f);
    metadata.insert<uint64_t>("duration", fixed_duration);
    return metadata_to_dict(metadata);
}

py::dict test_datasets_to_dict() {
    return datasets_to_dict(fixed_datasets());
}

// The raw data is numpy's arange(100) as int16 (samples 0 to 99), given as a numpy array rather
// than a list, so the conversion's array path is what gets tested.
py::dict test_dict_to_readholder() {
    py::dict input("read_tag"_a = fixed_read_tag, "read_id"_a = "test_read", "daq_offset"_a = 1.5,
                   "daq_scaling"_a = 2.5, "override_scaling"_a = true, "scaling_med"_a = 3.5, "scaling_mad"_a = 4.5,
                   "sampling_rate"_a = 5.5, "start_time"_a = 6,
                   "raw_data"_a = py::module_::import("numpy").attr("arange")(100, "dtype"_a = "int16"));
    apps::Read read;
    // A dict that dict_to_read refuses gives an empty dict here, not an exception, so the Python
    // test sees the failure as a mismatch.
    if (!dict_to_read(input, read)) {
        return py::dict();
    }
    return read_to_dict(read);
}

// Sets the read's tag, priority, metadata and data sets directly, with no dict conversion in
// between, so only read_to_dict is checked.
py::dict test_readholder_to_dict() {
    apps::Read read;
    read.set_read_tag(fixed_read_tag);
    read.set_priority(apps::Read::Priority::medium);
    v2::Metadata& metadata = read.get_metadata();
    metadata.insert("read_id", "Test read-id");
    metadata.insert<int32_t>("channel", 4);
    metadata.insert<float>("daq_offset", 1.8f);
    metadata.insert<float>("daq_scaling", 2.7f);
    metadata.insert<uint64_t>("duration", fixed_duration);
    // Replaces the read's whole data-set map with the fixed one.
    read.get_datasets() = fixed_datasets();
    return read_to_dict(read);
}

std::pair<bool, std::string> test_str_list_concat(const py::list& items) {
    return str_list_to_std_string(items);
}

// Builds only metadata shaped like a configuration, with a bool and a uint64 among its texts; the
// real client's configuration is never asked for.
py::dict test_config_details_to_dict() {
    v2::Metadata config;
    config.insert("config_name", "test_config_filename.cfg");
    config.insert("model_type", "test_model_type");
    config.insert("model_version_id", "test_model_version_id");
    config.insert<uint64_t>("model_stride", 1);
    config.insert<bool>("duplex", false);
    return metadata_to_dict(config);
}

}  // namespace

// Each def has the prepares_thread guard, as every def of the module does, and takes its docstring
// from docstrings.h.
void add_test_functions(py::module_& module) {
    module.def("test_metadata_to_dict", &test_metadata_to_dict, prepares_thread(), docstrings::test_metadata_to_dict);
    module.def("test_datasets_to_dict", &test_datasets_to_dict, prepares_thread(), docstrings::test_datasets_to_dict);
    module.def("test_dict_to_readholder", &test_dict_to_readholder, prepares_thread(),
               docstrings::test_dict_to_readholder);
    module.def("test_readholder_to_dict", &test_readholder_to_dict, prepares_thread(),
               docstrings::test_readholder_to_dict);
    module.def("test_str_list_concat", &test_str_list_concat, prepares_thread(), docstrings::test_str_list_concat);
    module.def("test_config_details_to_dict", &test_config_details_to_dict, prepares_thread(),
               docstrings::test_config_details_to_dict);
}

}  // namespace pelmora
