// The module's conversions of data sets, metadata and parameter values, run in
// an embedded interpreter so that their inputs can be any data-model value.

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <sstream>
#include <string>
#include <tuple>
#include <typeindex>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include "python/align_results.h"
#include "python/data_set_conversion.h"
#include "python/metadata_conversion.h"
#include "python/param_conversion.h"
#include "testing/data_sets.h"
#include "testing/failing_allocations.h"
#include "tests/python/embedded_python.h"

namespace py = pybind11;
namespace v2 = vorn::data_wrappers::v2;
using namespace py::literals;
using ::testing::ElementsAre;
using ::testing::Pair;

namespace {

using pelmora_test::python_eval;
using testkit::owned_data_set;

// The alignment-results row layout, built column by column so that the
// record's offsets are checked against the table's own alignment rules.
v2::DataTable alignment_table(size_t rows, const char* first_column = "Genome") {
    // The offsets these fields get come from DataTable's own add_field rules; the tests see them
    // only through the row size of 320 and the values read back through the AlignResults record.
    v2::DataTable table;
    table.add_field(first_column, v2::DataSetType::fixed_string, 253);
    table.add_field("Direction", v2::DataSetType::int8, 0);
    for (const char* name : {"GenomeStart", "GenomeEnd", "StrandStart", "StrandEnd", "NumEvents", "NumInsertions",
                             "NumDeletions", "NumAligned", "NumCorrect"}) {
        table.add_field(name, v2::DataSetType::int32, 0);
    }
    for (const char* name : {"Coverage", "Identity", "Accuracy"}) {
        table.add_field(name, v2::DataSetType::float32, 0);
    }
    for (const char* name : {"StrandScore", "BedHits", "MappingQuality"}) {
        table.add_field(name, v2::DataSetType::int32, 0);
    }
    table.add_field("IsSecondary", v2::DataSetType::uint8, 0);
    table.add_field("IsSupplementary", v2::DataSetType::uint8, 0);
    // Rounds the row size up to a multiple of 8 so that it can match the record's itemsize: a row
    // ending at byte 318 becomes (318 + 7) / 8 * 8 = 40 * 8 = 320.
    table.row_size = (table.row_size + 7) / 8 * 8;
    table.num_rows = rows;
    // Zero-filled, so any field a test leaves alone reads back as zero or as an empty string;
    // three rows of 320 bytes make 960 bytes.
    table.row_data.assign(rows * table.row_size, 0);
    return table;
}

// Runs the action and returns the message of a std::runtime_error it throws, or "no error" when it
// returns; other exception types pass through to the test.
std::string runtime_error_text(const std::function<void()>& action) {
    try {
        action();
    } catch (const std::runtime_error& error) {
        return error.what();
    }
    return "no error";
}

// True only when the action throws a Python error matching the given type (matches also accepts
// subclasses); false when the action returns normally, so a missing error fails the check.
bool raises_python_error(PyObject* type, const std::function<void()>& action) {
    try {
        action();
    } catch (py::error_already_set& error) {
        return error.matches(type);
    }
    return false;
}

TEST(DatasetToArray, NumericDataSetsGetTheirDtypeAndShape) {
    // Samples 0 to 999 fit int16, so the comparison with np.arange(1000) checks that every value
    // survived the copy.
    std::vector<int16_t> samples(1000);
    for (size_t i = 0; i < samples.size(); ++i) {
        samples[i] = static_cast<int16_t>(i);
    }
    py::array signal = pelmora::dataset_to_array(owned_data_set(samples));
    EXPECT_EQ(py::str(signal.dtype()).cast<std::string>(), "int16");
    ASSERT_EQ(signal.ndim(), 1);
    EXPECT_EQ(signal.shape(0), 1000);
    // owndata shows that numpy allocated the array's buffer itself rather than wrapping the data
    // set's memory.
    EXPECT_TRUE(python_eval("(a == np.arange(1000)).all() and a.flags.c_contiguous and a.flags.owndata",
                            py::dict("a"_a = signal))
                        .cast<bool>());

    // 20 elements given as 5 rows of 4 come back as a 5 x 4 array, rows first.
    py::array matrix = pelmora::dataset_to_array(owned_data_set(std::vector<uint8_t>(20, 7), 5, 4));
    EXPECT_EQ(py::str(matrix.dtype()).cast<std::string>(), "uint8");
    EXPECT_EQ(py::repr(matrix.attr("shape")).cast<std::string>(), "(5, 4)");

    struct Case {
        v2::DataSetData data_set;
        const char* dtype;
        const char* first_value;
    };
    // One case per element type, each with an extreme or fractional value, so a wrong dtype would
    // change the printed item.
    std::vector<Case> cases;
    cases.push_back({owned_data_set(std::vector<int8_t>{-1}), "int8", "-1"});
    // Written as -2147483647 - 1 because the literal 2147483648 does not fit int, so -2147483648
    // would negate a wider type.
    cases.push_back({owned_data_set(std::vector<int32_t>{-2147483647 - 1}), "int32", "-2147483648"});
    cases.push_back({owned_data_set(std::vector<int64_t>{-3}), "int64", "-3"});
    cases.push_back({owned_data_set(std::vector<uint16_t>{65535}), "uint16", "65535"});
    cases.push_back({owned_data_set(std::vector<uint32_t>{4294967295u}), "uint32", "4294967295"});
    cases.push_back({owned_data_set(std::vector<uint64_t>{18446744073709551615ull}), "uint64", "18446744073709551615"});
    cases.push_back({owned_data_set(std::vector<float>{1.5f}), "float32", "1.5"});
    cases.push_back({owned_data_set(std::vector<double>{-0.25}), "float64", "-0.25"});
    for (const auto& [data_set, dtype, first_value] : cases) {
        py::array array = pelmora::dataset_to_array(data_set);
        EXPECT_EQ(py::str(array.dtype()).cast<std::string>(), dtype);
        EXPECT_EQ(array.size(), 1);
        // item() turns the element into a Python scalar, so its repr shows the exact value, such
        // as 18446744073709551615 for the uint64 maximum.
        EXPECT_EQ(py::repr(array[py::int_(0)].attr("item")()).cast<std::string>(), first_value) << dtype;
    }
}

TEST(DatasetToArray, KindsWithoutAnArrayGiveAnEmptyFloatArray) {
    v2::DataSetData fixed_string;
    fixed_string.type = v2::DataSetType::fixed_string;
    v2::DataSetData no_fields = owned_data_set(v2::DataTable{});
    std::vector<v2::DataSetData> cases;
    cases.push_back(v2::DataSetData{});  // type none
    cases.push_back(std::move(fixed_string));
    cases.push_back(std::move(no_fields));
    // The lower-case first column name alone keeps this table from converting as alignment
    // results, so it too gives the empty array.
    cases.push_back(owned_data_set(alignment_table(2, "genome")));
    // Each kind gives a one-dimensional float64 array of length zero rather than an error.
    for (const auto& data_set : cases) {
        py::array array = pelmora::dataset_to_array(data_set);
        EXPECT_EQ(py::str(array.dtype()).cast<std::string>(), "float64");
        EXPECT_EQ(array.ndim(), 1);
        EXPECT_EQ(array.shape(0), 0);
    }
}

TEST(DatasetToArray, ElementSizeMismatchIsRefusedWithItsNumbers) {
    v2::DataSetData wide_samples = owned_data_set(std::vector<int32_t>{1, 2});
    // Relabelling int32 data as int16 makes the element size 4 disagree with the dtype's 2; the
    // message names both sizes and the data type number.
    wide_samples.type = v2::DataSetType::int16;
    EXPECT_EQ(runtime_error_text([&] { pelmora::dataset_to_array(wide_samples); }),
              "Python data type size (2) for DataType 1 does not match input data size (4)");

    v2::DataTable wide_rows = alignment_table(1);
    // A row four bytes wider than the 320-byte record is refused the same way, 320 against 324,
    // although the row data matches one row of 324 bytes.
    wide_rows.row_size = 324;
    wide_rows.row_data.assign(324, 0);
    EXPECT_EQ(runtime_error_text([&] { pelmora::dataset_to_array(owned_data_set(std::move(wide_rows))); }),
              "Python data type size (320) for DataType 12 does not match input data size (324)");
}

TEST(DatasetToArray, TwoDimensionalDataSetWhoseCountBreaksItsShapeIsRefused) {
    // Three rows of four would copy 12 elements out of a data set of 8.
    v2::DataSetData data_set = owned_data_set(std::vector<uint8_t>(8, 1), 2, 4);
    data_set.rows = 3;
    EXPECT_EQ(runtime_error_text([&] { pelmora::dataset_to_array(data_set); }),
              "Data set shape (3 x 4) does not match its element count (8)");
}

TEST(DatasetToArray, AlignmentTableBecomesOneRecordPerRow) {
    v2::DataTable table = alignment_table(3);
    ASSERT_EQ(table.row_size, 320u);
    const std::string genome = "chr1";
    // Row 1 starts at byte 320, so this writes "chr1" at the start of its first column; the zero
    // bytes after it end the string.
    std::memcpy(table.row_data.data() + 320, genome.data(), genome.size());
    // view_field gives typed access to one column across rows and [1] picks the second row; row 0
    // stays all zero. The int8 '+' reads back as the string "+" through the record's two-byte
    // direction field.
    table.view_field<int8_t>("Direction")[1] = '+';
    table.view_field<int32_t>("GenomeStart")[1] = 17;
    table.view_field<int32_t>("NumCorrect")[1] = 9;
    table.view_field<float>("Accuracy")[1] = 0.5f;
    table.view_field<int32_t>("StrandScore")[1] = -4;
    table.view_field<int32_t>("MappingQuality")[1] = 60;
    table.view_field<uint8_t>("IsSupplementary")[1] = 1;

    py::array records = pelmora::dataset_to_array(owned_data_set(std::move(table)));
    EXPECT_EQ(records.ndim(), 1);
    EXPECT_EQ(records.shape(0), 3);
    EXPECT_EQ(records.dtype().itemsize(), 320);
    // The record's field names differ from the table's columns: StrandScore is read as score,
    // IsSecondary and IsSupplementary as secondary_alignment and supplementary_alignment.
    const py::object row = records[py::int_(1)];
    auto field = [&](const char* name) { return py::object(row[py::str(name)]); };
    EXPECT_EQ(field("genome").cast<std::string>(), "chr1");
    EXPECT_EQ(field("direction").cast<std::string>(), "+");
    EXPECT_EQ(field("genome_start").cast<int>(), 17);
    EXPECT_EQ(field("num_correct").cast<int>(), 9);
    EXPECT_EQ(field("accuracy").cast<float>(), 0.5f);
    EXPECT_EQ(field("score").cast<int>(), -4);
    EXPECT_EQ(field("mapping_quality").cast<int>(), 60);
    EXPECT_EQ(field("secondary_alignment").cast<int>(), 0);
    EXPECT_EQ(field("supplementary_alignment").cast<int>(), 1);
    // Row 0 was never written, so its zero bytes read as empty byte strings.
    EXPECT_TRUE(
            python_eval("r[0]['genome'] == b'' and r[0]['direction'] == b''", py::dict("r"_a = records)).cast<bool>());
}

TEST(AlignResultsDtype, NineteenFieldsAtTheOffsetsOfTheTableRow) {
    // The offsets follow from the field sizes: genome takes bytes 0 to 253, direction 254 and 255,
    // then fifteen four-byte fields from 256 to 312, the two flags at 316 and 317, and padding up
    // to an itemsize of 320.
    const py::dtype record = py::dtype::of<apps::AlignResults>();
    EXPECT_EQ(record.itemsize(), 320);
    EXPECT_EQ(py::str(python_eval("[(name, d.fields[name][0].str, d.fields[name][1]) for name in d.names]",
                                  py::dict("d"_a = record)))
                      .cast<std::string>(),
              "[('genome', '|S254', 0), ('direction', '|S2', 254), ('genome_start', '<i4', 256), "
              "('genome_end', '<i4', 260), ('strand_start', '<i4', 264), ('strand_end', '<i4', 268), "
              "('num_events', '<i4', 272), ('num_insertions', '<i4', 276), ('num_deletions', '<i4', 280), "
              "('num_aligned', '<i4', 284), ('num_correct', '<i4', 288), ('coverage', '<f4', 292), "
              "('identity', '<f4', 296), ('accuracy', '<f4', 300), ('score', '<i4', 304), ('bed_hits', '<i4', 308), "
              "('mapping_quality', '<i4', 312), ('secondary_alignment', '|u1', 316), "
              "('supplementary_alignment', '|u1', 317)]");
}

TEST(DatasetsToDict, NamesDataSetsInIdOrderAndLeavesUnknownIdsOut) {
    DatasetMap datasets;
    // Id 6 is left out of the result; the others are inserted out of id order, and the expected
    // keys follow the ids rather than the insertion order.
    datasets.emplace(static_cast<dataset>(6), owned_data_set(std::vector<uint8_t>{1}));
    datasets.emplace(dataset::qstring, owned_data_set("%%&"));
    datasets.emplace(dataset::movement, owned_data_set(std::vector<uint8_t>{1, 0, 1}));
    datasets.emplace(dataset::sequence, owned_data_set("ACGT"));
    datasets.emplace(dataset::raw_data, owned_data_set(std::vector<int16_t>{5, 6}));

    py::dict result = pelmora::datasets_to_dict(datasets);
    EXPECT_EQ(python_eval("list(d)", py::dict("d"_a = result)).cast<std::vector<std::string>>(),
              (std::vector<std::string>{"raw_data", "sequence", "qstring", "movement"}));
    // Text data sets come back as Python str, not bytes.
    EXPECT_TRUE(py::isinstance<py::str>(result["sequence"]));
    EXPECT_EQ(result["sequence"].cast<std::string>(), "ACGT");
    EXPECT_EQ(result["qstring"].cast<std::string>(), "%%&");
}

TEST(DatasetsToDict, BadItemRaisesOrIsLeftOutAndReported) {
    DatasetMap datasets;
    // Two bad items, undecodable sequence text and a mislabelled movement array, around one good
    // qstring.
    datasets.emplace(dataset::sequence, owned_data_set("AC\xff"));
    v2::DataSetData wide = owned_data_set(std::vector<int32_t>{1});
    wide.type = v2::DataSetType::int16;
    datasets.emplace(dataset::movement, std::move(wide));
    datasets.emplace(dataset::qstring, owned_data_set("!!"));

    // With no handler the first bad item raises UnicodeDecodeError and no dict is returned.
    EXPECT_TRUE(raises_python_error(PyExc_UnicodeDecodeError, [&] { pelmora::datasets_to_dict(datasets); }));

    std::vector<std::string> skipped;
    // With a handler each bad item is reported by name and reason and left out, and conversion
    // goes on to the good qstring.
    py::dict result = pelmora::datasets_to_dict(datasets, [&](const std::string& item, const std::string& reason) {
        skipped.push_back(item + ": " + reason);
    });
    EXPECT_EQ(python_eval("list(d)", py::dict("d"_a = result)).cast<std::vector<std::string>>(),
              std::vector<std::string>{"qstring"});
    // The reports come in id order, sequence before movement, and the movement reason is the same
    // size message that dataset_to_array throws.
    ASSERT_EQ(skipped.size(), 2u);
    EXPECT_THAT(skipped[0], ::testing::StartsWith("sequence: "));
    EXPECT_THAT(skipped[0], ::testing::HasSubstr("utf-8"));
    EXPECT_EQ(skipped[1], "movement: Python data type size (2) for DataType 1 does not match input data size (4)");
}

// Running out of memory is no fault of the data set: it is raised, not left
// out, even with a handler for the data sets left out.
TEST(DatasetsToDict, RunningOutOfMemoryIsRaisedNotLeftOut) {
    DatasetMap datasets;
    datasets.emplace(dataset::raw_data, owned_data_set(std::vector<int16_t>{1, 2, 3}));
    std::vector<std::string> skipped;
    const auto leave_out = [&](const std::string& item, const std::string&) { skipped.push_back(item); };
    {
        // The scope ends the failing allocations before the second call, which shows the same data
        // sets convert normally afterwards.
        testkit::FailingAllocations no_memory(1, true);
        EXPECT_THROW(pelmora::datasets_to_dict(datasets, leave_out), std::bad_alloc);
    }
    // std::bad_alloc propagated without a report, although leave_out would have accepted a skipped
    // item.
    EXPECT_THAT(skipped, ::testing::IsEmpty());
    EXPECT_EQ(python_eval("list(d)", py::dict("d"_a = pelmora::datasets_to_dict(datasets, leave_out)))
                      .cast<std::vector<std::string>>(),
              std::vector<std::string>{"raw_data"});
}

TEST(MetadataToDict, EveryValueTypeInKeyOrder) {
    v2::Metadata metadata;
    // Inserted out of order ("b" before "a"); the dict comes out sorted by key, so c_int16
    // precedes c_int8 because '1' sorts before '8'.
    metadata.insert<bool>("b", true);
    metadata.insert<uint8_t>("a", 7);
    metadata.insert<int8_t>("c_int8", -8);
    metadata.insert<int16_t>("c_int16", -16);
    metadata.insert<uint16_t>("c_uint16", 16);
    metadata.insert<int32_t>("c_int32", -32);
    metadata.insert<uint32_t>("c_uint32", 4294967295u);
    metadata.insert<int64_t>("c_int64", -64);
    metadata.insert<uint64_t>("c_uint64", 18446744073709551615ull);
    metadata.insert<float>("d_float", 2.7f);
    metadata.insert<double>("d_double", 2.7);
    metadata.insert("e_text", "text");

    py::dict result = pelmora::metadata_to_dict(metadata);
    // 2.7f is the float nearest 2.7, widened exactly to a Python float, hence 2.700000047683716,
    // while the double prints as 2.7; both unsigned maxima survive as Python ints.
    EXPECT_EQ(py::repr(result).cast<std::string>(),
              "{'a': 7, 'b': True, 'c_int16': -16, 'c_int32': -32, 'c_int64': -64, 'c_int8': -8, "
              "'c_uint16': 16, 'c_uint32': 4294967295, 'c_uint64': 18446744073709551615, "
              "'d_double': 2.7, 'd_float': 2.700000047683716, 'e_text': 'text'}");
}

TEST(MetadataToDict, TextThatIsNotUtf8RaisesOrIsLeftOut) {
    v2::Metadata metadata;
    metadata.insert("bad", std::string("\xc3"));
    metadata.insert<int32_t>("good", 1);
    // Without a handler the bad text raises UnicodeDecodeError; with one, "bad" is reported and
    // only "good" is kept.
    EXPECT_TRUE(raises_python_error(PyExc_UnicodeDecodeError, [&] { pelmora::metadata_to_dict(metadata); }));

    std::vector<std::string> skipped;
    py::dict result = pelmora::metadata_to_dict(
            metadata, [&](const std::string& item, const std::string&) { skipped.push_back(item); });
    EXPECT_EQ(py::repr(result).cast<std::string>(), "{'good': 1}");
    EXPECT_THAT(skipped, ElementsAre("bad"));
}

TEST(ParamConversion, KeysAreTypedByClientOptionsThenClientParameters) {
    const std::vector<std::pair<const char*, const std::type_info*>> cases = {
            {"barcode_kits", &typeid(std::string)},  {"require_barcodes_both_ends", &typeid(bool)},
            {"chunk_size", &typeid(uint64_t)},       {"client_name", &typeid(std::string)},
            {"query_timeout", &typeid(uint32_t)},    {"reconnect_timeout", &typeid(uint32_t)},
            {"max_message_size", &typeid(uint64_t)}, {"max_server_read_failures", &typeid(uint64_t)},
    };
    for (const auto& [key, type] : cases) {
        // Lookup is by exact key: an unknown key and a key differing only in case both give
        // nullptr.
        const std::type_index* found = pelmora::find_param_type(key);
        ASSERT_NE(found, nullptr) << key;
        EXPECT_EQ(*found, std::type_index(*type)) << key;
    }
    EXPECT_EQ(pelmora::find_param_type("priority"), nullptr);
    EXPECT_EQ(pelmora::find_param_type("Query_timeout"), nullptr);
}

// One value converted for one key; the stored metadata printed, or the error.
std::string converted(const char* key, const char* python_value) {
    v2::Metadata params;
    try {
        // Only keys that find_param_type knows are passed in, since its result is dereferenced
        // here.
        pelmora::convert_param_value(params, key, python_eval(python_value), *pelmora::find_param_type(key));
    } catch (const py::cast_error&) {
        return "cast error";
    } catch (const std::runtime_error& error) {
        return error.what();
    }
    std::ostringstream out;
    params.write_to_stream(out);
    // The suffix names the C++ type actually stored, so 1000 for query_timeout gives "{
    // (query_timeout=1000) } uint32".
    const auto& type = params.check_type(key);
    return out.str() + (type == typeid(std::string) ? " string"
                        : type == typeid(bool)      ? " bool"
                        : type == typeid(uint32_t)  ? " uint32"
                        : type == typeid(uint64_t)  ? " uint64"
                                                    : " other");
}

TEST(ParamConversion, ValuesAreConvertedOrRefusedByTheRequiredType) {
    // String keys take a list, joined, or a str; 5 or b'kitA' store an empty string without error,
    // while a list with a non-string item is refused with a message.
    const std::vector<std::tuple<const char*, const char*, std::string>> cases = {
            {"barcode_kits", "['kitA', 'kitB']", "{ (barcode_kits=kitA kitB) } string"},
            {"barcode_kits", "'kitA'", "{ (barcode_kits=kitA) } string"},
            {"barcode_kits", "5", "{ (barcode_kits=) } string"},
            {"barcode_kits", "b'kitA'", "{ (barcode_kits=) } string"},
            {"barcode_kits", "['kitA', 5]", "Could not convert python list to string."},
            {"query_timeout", "1000", "{ (query_timeout=1000) } uint32"},
            {"query_timeout", "1000.0", "cast error"},
            {"query_timeout", "-1", "cast error"},
            {"query_timeout", "4294967296", "cast error"},
            {"query_timeout", "'1000'", "cast error"},
            {"max_reads_queued", "2**64 - 1", "{ (max_reads_queued=18446744073709551615) } uint64"},
            {"max_reads_queued", "2**64", "cast error"},
            {"move_enabled", "True", "{ (move_enabled=1) } bool"},
            {"move_enabled", "None", "{ (move_enabled=0) } bool"},
            {"move_enabled", "2", "{ (move_enabled=1) } bool"},
            {"move_enabled", "0.0", "{ (move_enabled=0) } bool"},
            {"move_enabled", "'yes'", "cast error"},
    };
    // uint32 accepts only in-range Python ints, refusing a float, a negative, 2**32 or a str;
    // uint64 holds 2**64 - 1 but not 2**64; bool takes the truth value of numbers and None (2
    // gives 1, 0.0 gives 0) but refuses a string.
    for (const auto& [key, value, expected] : cases) {
        EXPECT_EQ(converted(key, value), expected) << key << " = " << value;
    }
}

TEST(ParamConversion, StringListsJoinWithOneBlank) {
    // Items join with one blank, so an empty middle item doubles it, yet a leading empty item adds
    // none. A non-string item, bytes included, gives false with the text built before it: "a" for
    // ['a', 1, 'b'].
    const std::vector<std::tuple<const char*, bool, std::string>> cases = {
            {"[]", true, ""},         {"['a', 'b', 'c']", true, "a b c"}, {"['a', '', 'b']", true, "a  b"},
            {"['', 'b']", true, "b"}, {"['a', 1, 'b']", false, "a"},      {"[b'a']", false, ""},
    };
    for (const auto& [items, ok, text] : cases) {
        EXPECT_THAT(pelmora::str_list_to_std_string(python_eval(items).cast<py::list>()), Pair(ok, text)) << items;
    }
}

}  // namespace
