/*
 * Tests DataSetData, a typed buffer that either owns its storage through an owner object or points
 * at memory it does not own, and DatasetMap, which holds data sets by id. The own overloads take a
 * string, a DataTable or a vector, the vector optionally with a row and column shape, by move, and
 * set the type, element size, count and shape from it. Copies duplicate owned storage but share
 * borrowed pointers, while moves transfer everything and leave the source empty. The typed
 * accessors check the stored type before handing out a pointer or a view.
 */
#include "vorn/data_wrappers/data_set.h"

#include <cstring>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace v2 = vorn::data_wrappers::v2;
using testing::ElementsAre;
using testing::StrEq;
using testing::ThrowsMessage;
using v2::DataSetData;
using v2::DataSetType;

namespace {

// The state of a default-constructed data set, which clear and being moved from must both restore.
void expect_empty(const DataSetData& data_set) {
    EXPECT_EQ(data_set.type, DataSetType::none);
    EXPECT_EQ(data_set.data, nullptr);
    EXPECT_EQ(data_set.text, nullptr);
    EXPECT_EQ(data_set.element_size, 0u);
    EXPECT_EQ(data_set.count, 0u);
    EXPECT_EQ(data_set.rows, 0u);
    EXPECT_EQ(data_set.cols, 0u);
    EXPECT_TRUE(data_set.fields.empty());
    EXPECT_EQ(data_set.owner, nullptr);
    EXPECT_TRUE(data_set.metadata.empty());
}

// The three fields take 260 bytes, but row_size is widened to 320 to give a padded row. Each row's
// first byte is 'A' plus the row index, so a copy can be checked row by row; for example, byte 320
// holds 'B'.
v2::DataTable table_with_rows(uint64_t rows) {
    v2::DataTable table;
    table.add_field("Genome", DataSetType::fixed_string, 253);
    table.add_field("Direction", DataSetType::int8, 0);
    table.add_field("GenomeStart", DataSetType::int32, 0);
    table.row_size = 320;
    table.num_rows = rows;
    table.row_data.assign(rows * table.row_size, 0);
    for (uint64_t row = 0; row < rows; ++row) {
        table.row_data[row * table.row_size] = static_cast<uint8_t>('A' + row);
    }
    return table;
}

}  // namespace

TEST(DataSetData, NewAndClearedDataSetsAreEmpty) {
    DataSetData data_set;
    expect_empty(data_set);

    // Six values in a 2 × 3 shape, so count, rows and cols are all nonzero before clear.
    data_set.own(std::vector<uint8_t>{1, 2, 3, 4, 5, 6}, 2, 3);
    data_set.metadata.insert("k", true);
    data_set.clear();
    expect_empty(data_set);
}

TEST(DataSetData, OwnStringHoldsTextWithTerminatorAndDropsOldMetadata) {
    DataSetData data_set;
    data_set.metadata.insert("old", true);
    std::string source = "ACGT";

    data_set.own(std::move(source));

    EXPECT_EQ(data_set.type, DataSetType::owned_string);
    // Element size 5 is the four characters plus the NUL terminator, and the whole string counts
    // as one element.
    EXPECT_EQ(data_set.element_size, 5u);
    EXPECT_EQ(data_set.count, 1u);
    ASSERT_NE(data_set.text, nullptr);
    EXPECT_EQ(*data_set.text, "ACGT");
    EXPECT_EQ(std::memcmp(data_set.data, "ACGT", 5), 0);  // includes the NUL
    EXPECT_TRUE(source.empty());
    EXPECT_TRUE(data_set.metadata.empty());
}

TEST(DataSetData, OwnedShortStringStaysValidAfterSourceAndDataSetMove) {
    // A short string lives inside the std::string object; the data set must
    // point into its own copy, not at the caller's object.
    std::string source = "AC";
    DataSetData data_set;
    data_set.own(std::move(source));
    source = "XY";
    // After the caller's string is reassigned, data still points at the data set's own text.
    EXPECT_EQ(data_set.data, data_set.text->data());
    EXPECT_STREQ(static_cast<const char*>(data_set.data), "AC");

    DatasetMap datasets;
    datasets.emplace(dataset::sequence, std::move(data_set));
    const DataSetData& stored = datasets.at(dataset::sequence);
    // data must still match the stored text after the move into the map.
    EXPECT_EQ(stored.data, stored.text->data());
    EXPECT_STREQ(static_cast<const char*>(stored.data), "AC");

    DataSetData copy(stored);
    // A copy gets its own string object, so writing through it leaves the original's text
    // unchanged.
    EXPECT_NE(copy.text, stored.text);
    EXPECT_EQ(copy.data, copy.text->data());
    copy.text->at(0) = 'G';
    EXPECT_STREQ(static_cast<const char*>(stored.data), "AC");
    EXPECT_STREQ(static_cast<const char*>(copy.data), "GC");
}

TEST(DataSetData, OwnTableTakesRowsWithoutCopyingAndEmptiesTheSource) {
    v2::DataTable table = table_with_rows(3);
    const uint8_t* rows_before = table.row_data.data();
    DataSetData data_set;
    data_set.own(std::move(table));

    EXPECT_EQ(data_set.type, DataSetType::table);
    EXPECT_EQ(data_set.element_size, 320u);
    EXPECT_EQ(data_set.count, 3u);
    // Taking the table moves its row buffer, so data is the same address the table held.
    EXPECT_EQ(data_set.data, rows_before);
    ASSERT_EQ(data_set.fields.size(), 3u);
    EXPECT_EQ(data_set.fields[2].name, "GenomeStart");
    // GenomeStart is at 256: the 253-byte string and the int8 end at 255, and the int32 starts on
    // the next multiple of 4.
    EXPECT_EQ(data_set.fields[2].offset, 256u);

    EXPECT_TRUE(table.row_data.empty());
    EXPECT_TRUE(table.fields.empty());
    EXPECT_TRUE(table.field_index.empty());
    EXPECT_EQ(table.row_size, 0u);
    EXPECT_EQ(table.num_rows, 0u);

    DataSetData empty_table;
    // An empty table still sets the type to table, with data null because there are no rows.
    empty_table.own(v2::DataTable{});
    EXPECT_EQ(empty_table.type, DataSetType::table);
    EXPECT_EQ(empty_table.data, nullptr);
}

TEST(DataSetData, OwnArrayKeepsTheBufferAndChecksTheShape) {
    std::vector<int16_t> samples = {1, -2, 3};
    const int16_t* buffer = samples.data();
    DataSetData raw;
    raw.own(std::move(samples));
    EXPECT_EQ(raw.type, DataSetType::int16);
    EXPECT_EQ(raw.element_size, 2u);
    EXPECT_EQ(raw.count, 3u);
    // A vector owned without a shape leaves rows and cols at zero.
    EXPECT_EQ(raw.rows, 0u);
    EXPECT_EQ(raw.data, buffer);
    EXPECT_TRUE(samples.empty());

    DataSetData probs;
    probs.own(std::vector<uint8_t>(6, 1), 3, 2);
    EXPECT_EQ(probs.count, 6u);
    EXPECT_EQ(probs.rows, 3u);
    EXPECT_EQ(probs.cols, 2u);

    std::vector<uint8_t> five(5);
    // Five values cannot form a 3 × 2 shape. The call throws before taking the vector, so both the
    // vector and probs keep their contents.
    EXPECT_THAT([&] { probs.own(std::move(five), 3, 2); },
                ThrowsMessage<std::invalid_argument>(StrEq("Array shape does not match its number of values.")));
    EXPECT_EQ(five.size(), 5u);
    EXPECT_EQ(probs.count, 6u);
}

TEST(DataSetData, TypedArrayAccessChecksTheElementType) {
    DataSetData data_set;
    data_set.own(std::vector<uint8_t>{9, 8});
    // The element type must match exactly: int8 has the same size as uint8 and is still refused.
    EXPECT_THAT([&] { data_set.get_array<int16_t>(); },
                ThrowsMessage<std::runtime_error>(StrEq("Invalid array type requested.")));
    EXPECT_THAT([&] { data_set.get_array<int8_t>(); },
                ThrowsMessage<std::runtime_error>(StrEq("Invalid array type requested.")));
    EXPECT_EQ(data_set.get_array<uint8_t>()[1], 8);

    const DataSetData& read_only = data_set;
    // The const overload returns the same pointer as the non-const one.
    EXPECT_EQ(read_only.get_array<uint8_t>(), data_set.data);

    DataSetData text;
    text.own(std::string("AC"));
    // An owned string is not an array of any element type.
    EXPECT_THAT([&] { text.get_array<uint8_t>(); },
                ThrowsMessage<std::runtime_error>(StrEq("Invalid array type requested.")));
}

TEST(DataSetData, MatrixViewStaysInsideTheData) {
    DataSetData data_set;
    data_set.own(std::vector<uint8_t>{0, 1, 2, 3, 4, 5}, 3, 2);

    const auto matrix = data_set.view_matrix<uint8_t>(3, 2);
    // For a 3 × 2 view of contiguous data, the row stride equals the column count.
    EXPECT_EQ(matrix.row_stride, 2);
    EXPECT_EQ(matrix(2, 1), 5);
    EXPECT_EQ(data_set.view_matrix<uint8_t>(6, 1).row_stride, 1);
    // With zero columns the row stride is still 1.
    EXPECT_EQ(data_set.view_matrix<uint8_t>(6, 0).row_stride, 1);

    // A 4 × 2 view needs eight values, but the data set has six.
    EXPECT_THAT([&] { data_set.view_matrix<uint8_t>(4, 2); },
                ThrowsMessage<std::out_of_range>(StrEq("Matrix view exceeds the data set.")));
    EXPECT_THAT([&] { data_set.view_matrix<int8_t>(3, 2); },
                ThrowsMessage<std::runtime_error>(StrEq("Invalid array type requested.")));
}

TEST(DataSetData, MovingIntoAMapKeepsTheDataAndEmptiesTheSource) {
    DataSetData data_set;
    data_set.own(std::vector<int16_t>(100, 7));
    data_set.metadata.insert("k", true);
    void* data = data_set.data;

    DatasetMap datasets;
    datasets.emplace(dataset::raw_data, std::move(data_set));

    // After the move the source is fully empty, metadata included, while the map entry keeps the
    // buffer address and the metadata.
    expect_empty(data_set);
    const DataSetData& stored = datasets.at(dataset::raw_data);
    EXPECT_EQ(stored.data, data);
    EXPECT_EQ(stored.count, 100u);
    EXPECT_TRUE(stored.metadata.exists("k"));
}

TEST(DataSetData, MoveAssignmentReleasesTheTargetsFormerStorage) {
    // Records its own destruction through a flag the test holds; clone and data_ptr are
    // overridden, but the test only looks at the flag.
    struct TrackedOwner : DataSetData::OwnerBase {
        explicit TrackedOwner(bool& destroyed_flag) : destroyed(destroyed_flag) {}
        ~TrackedOwner() override { destroyed = true; }
        std::unique_ptr<OwnerBase> clone() const override { return std::make_unique<TrackedOwner>(destroyed); }
        void* data_ptr() override { return nullptr; }
        bool& destroyed;
    };
    bool destroyed = false;
    DataSetData target;
    target.owner = std::make_unique<TrackedOwner>(destroyed);

    DataSetData source;
    source.own(std::string("ACGT"));
    void* data = source.data;
    target = std::move(source);

    // Move assignment must destroy the target's previous owner rather than keep it alive alongside
    // the new storage.
    EXPECT_TRUE(destroyed);
    EXPECT_EQ(target.data, data);
    EXPECT_EQ(*target.text, "ACGT");
    expect_empty(source);
}

TEST(DataSetData, CopiesDuplicateOwnedStorageAndShareBorrowedStorage) {
    DataSetData owned;
    owned.own(std::vector<uint8_t>{1, 2, 3}, 3, 1);
    owned.metadata.insert("k", std::string("v"));

    DataSetData copy;
    copy = owned;
    // Owned storage is duplicated: the copy's buffer has a new address with equal bytes, and later
    // writes to either side's values or metadata stay separate.
    EXPECT_NE(copy.data, owned.data);
    EXPECT_EQ(std::memcmp(copy.data, owned.data, 3), 0);
    EXPECT_EQ(copy.type, DataSetType::uint8);
    EXPECT_EQ(copy.rows, 3u);
    EXPECT_EQ(copy.cols, 1u);
    copy.get_array<uint8_t>()[0] = 99;
    copy.metadata.insert("k", std::string("changed"));
    EXPECT_EQ(owned.get_array<uint8_t>()[0], 1);
    EXPECT_EQ(owned.metadata.get_as_string("k"), "v");

    int16_t outside[4] = {1, 2, 3, 4};
    DataSetData borrowed;
    // Setting data and the type fields by hand, with no owner, makes a borrowed data set.
    borrowed.data = outside;
    borrowed.type = DataSetType::int16;
    borrowed.element_size = 2;
    borrowed.count = 4;
    DataSetData view(borrowed);
    // A borrowed data set copies as a plain pointer with no owner.
    EXPECT_EQ(view.data, outside);
    EXPECT_EQ(view.owner, nullptr);

    // Copying a borrowed data set over an owning one releases the old storage.
    copy = borrowed;
    EXPECT_EQ(copy.data, outside);
    EXPECT_EQ(copy.owner, nullptr);
    // The assignment replaces metadata too, and borrowed has none.
    EXPECT_TRUE(copy.metadata.empty());
}

TEST(DataSetData, CopiedTableOwnsItsOwnRows) {
    DataSetData original;
    original.own(table_with_rows(2));
    const DataSetData copy(original);
    // Copying a table duplicates its row bytes rather than sharing the buffer.
    EXPECT_NE(copy.data, original.data);
    EXPECT_EQ(copy.count, 2u);
    EXPECT_EQ(copy.fields.size(), 3u);
    EXPECT_EQ(static_cast<const uint8_t*>(copy.data)[320], 'B');
}

TEST(DatasetMap, AtOfAnAbsentIdThrowsAndEmplaceKeepsThePresentDataSet) {
    DatasetMap datasets;
    EXPECT_THAT([&] { datasets.at(dataset::qstring); }, ThrowsMessage<std::out_of_range>(StrEq("map::at")));

    DataSetData first;
    first.own(std::string("first"));
    DataSetData second;
    second.own(std::string("second"));
    datasets.emplace(dataset::sequence, std::move(first));
    // As with std::map::emplace, a second emplace under an existing id leaves the first data set
    // in place.
    datasets.emplace(dataset::sequence, std::move(second));
    EXPECT_EQ(*datasets.at(dataset::sequence).text, "first");

    datasets.emplace(dataset::raw_data, DataSetData{});
    std::vector<dataset> order;
    for (const auto& entry : datasets) {
        order.push_back(entry.first);
    }
    // Iteration follows key order, in which raw_data comes before sequence, not insertion order.
    EXPECT_THAT(order, ElementsAre(dataset::raw_data, dataset::sequence));
}
