/*
 * Tests DataTable, which lays out named fields within a byte row and stores num_rows rows in one
 * byte vector. add_field places each field at an aligned offset and grows row_size, and rejects a
 * bad type or size with no change to the table. field_index maps a name to the position of its
 * field in fields. view_field builds a VecView over one column that steps by row_size, after
 * checking the name, the element size and that the rows it covers fit in row_data.
 */
#include "vorn/data_wrappers/data_table.h"

#include <cstring>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace v2 = vorn::data_wrappers::v2;
using testing::StrEq;
using testing::ThrowsMessage;
using v2::DataSetType;

namespace {

// Gives the table `rows` zeroed rows, keeping the row invariant as its users do.
void allocate_rows(v2::DataTable& table, uint64_t rows) {
    // Rounds row_size up to a multiple of 8 before sizing row_data; for example, 13 becomes 16 and
    // 8 stays 8.
    table.row_size = (table.row_size + 7) / 8 * 8;
    table.num_rows = rows;
    table.row_data.assign(rows * table.row_size, 0);
}

}  // namespace

TEST(DataTable, AddFieldAlignsEachFieldToItsSize) {
    struct Step {
        DataSetType type;
        size_t size;
        uint64_t expected_size;
        uint64_t expected_offset;
        uint64_t expected_row_size;
    };
    // Numeric fields start on a multiple of their own size: the int8 ends at 5, so the uint32
    // starts at 8, and 260 becomes 264 for the float64. Fixed strings start on a multiple of 4
    // (the 1-byte string after a uint8 moves to 4) and leave row_size at the next even number (12
    // + 3 gives 16, 4 + 1 gives 6, 253 gives 254). A size of 0 means the type's own size, and a
    // nonzero size must equal it.
    const std::vector<std::vector<Step>> sequences = {
            {{DataSetType::int32, 4, 4, 0, 4},
             {DataSetType::int8, 0, 1, 4, 5},
             {DataSetType::uint32, 0, 4, 8, 12},
             {DataSetType::fixed_string, 3, 3, 12, 16}},
            {{DataSetType::fixed_string, 253, 253, 0, 254},
             {DataSetType::int8, 0, 1, 254, 255},
             {DataSetType::int32, 0, 4, 256, 260},
             {DataSetType::float64, 0, 8, 264, 272}},
            {{DataSetType::uint8, 0, 1, 0, 1},
             {DataSetType::fixed_string, 1, 1, 4, 6},
             {DataSetType::int16, 2, 2, 6, 8}},
    };
    for (const auto& sequence : sequences) {
        v2::DataTable table;
        for (size_t i = 0; i < sequence.size(); ++i) {
            const Step& step = sequence[i];
            const std::string name = "f" + std::to_string(i);
            table.add_field(name, step.type, step.size);
            const v2::Field& field = table.fields.back();
            EXPECT_EQ(field.name, name);
            EXPECT_EQ(field.type, step.type);
            EXPECT_EQ(field.size, step.expected_size) << name;
            EXPECT_EQ(field.offset, step.expected_offset) << name;
            EXPECT_EQ(table.row_size, step.expected_row_size) << name;
            // field_index gives the field's position in fields, not its byte offset.
            EXPECT_EQ(table.field_index.at(name), i);
        }
    }
}

TEST(DataTable, AddFieldRejectsBadTypesAndSizesWithoutChange) {
    struct Case {
        DataSetType type;
        size_t size;
        const char* message;
    };
    // Fixed strings need an explicit size. Numeric types accept only 0 or their true size. Owned
    // strings, tables and none are refused, as are the two raw enum values cast here.
    const std::vector<Case> cases = {
            {DataSetType::fixed_string, 0, "Must specify a size for string fields."},
            {DataSetType::int64, 4, "Specified type size does not match actual type size."},
            {DataSetType::float32, 8, "Specified type size does not match actual type size."},
            {DataSetType::owned_string, 4, "Invalid data type for data table field."},
            {DataSetType::table, 0, "Invalid data type for data table field."},
            {DataSetType::none, 0, "Invalid data type for data table field."},
            {static_cast<DataSetType>(-1), 1, "Invalid data type for data table field."},
            {static_cast<DataSetType>(14), 1, "Invalid data type for data table field."},
    };
    for (const auto& c : cases) {
        v2::DataTable table;
        table.add_field("first", DataSetType::int8, 0);
        EXPECT_THAT([&] { table.add_field("bad", c.type, c.size); },
                    ThrowsMessage<std::runtime_error>(StrEq(c.message)));
        // A rejected field leaves fields, field_index and row_size as they were after the first
        // field.
        EXPECT_EQ(table.fields.size(), 1u);
        EXPECT_EQ(table.field_index.size(), 1u);
        EXPECT_EQ(table.row_size, 1u);
    }
}

TEST(DataTable, RepeatedFieldNameKeepsBothColumnsAndNamesTheLaterOne) {
    v2::DataTable table;
    table.add_field("x", DataSetType::int32, 0);
    table.add_field("x", DataSetType::float32, 0);
    EXPECT_EQ(table.fields.size(), 2u);
    // The second x is a 4-byte float placed at offset 4, so the row is 8 bytes.
    EXPECT_EQ(table.row_size, 8u);
    // field_index now names only the later column; the first stays in fields but can no longer be
    // found by name.
    EXPECT_EQ(table.field_index.at("x"), 1u);

    allocate_rows(table, 1);
    const float value = 2.5f;
    std::memcpy(table.row_data.data() + 4, &value, sizeof value);
    // The view returns the float written at byte 4, which shows the name lookup reaches the second
    // column.
    EXPECT_EQ(table.view_field<float>("x")[0], 2.5f);
}

TEST(DataTable, ViewFieldWalksOneColumnAcrossRows) {
    v2::DataTable table;
    table.add_field("name", DataSetType::fixed_string, 5);
    table.add_field("value", DataSetType::int32, 0);
    table.add_field("flag", DataSetType::uint8, 0);
    allocate_rows(table, 3);
    // The 5-byte string leaves row_size at 6, the int32 sits at bytes 8 to 11, the uint8 at byte
    // 12 brings it to 13, and allocate_rows rounds that to 16.
    ASSERT_EQ(table.row_size, 16u);

    auto values = table.view_field<int>("value");
    EXPECT_EQ(values.size, 3u);
    // Stride is counted in elements of the view's type: 16 bytes per row over 4-byte ints gives 4.
    EXPECT_EQ(values.stride, 4u);
    for (int row = 0; row < 3; ++row) {
        values[row] = 10 * row - 1;
    }
    const v2::DataTable& const_table = table;
    v2::VecView<const int> read_only = const_table.view_field<int>("value");
    for (int row = 0; row < 3; ++row) {
        int stored = 0;
        std::memcpy(&stored, table.row_data.data() + 16 * row + 8, sizeof stored);
        EXPECT_EQ(stored, 10 * row - 1);
        EXPECT_EQ(read_only[row], 10 * row - 1);
    }

    auto flags = table.view_field<uint8_t>("flag");
    // For 1-byte elements the stride equals row_size.
    EXPECT_EQ(flags.stride, 16u);
    flags[2] = 7;
    // Row 2 starts at byte 32, and flag sits at offset 12 within the row.
    EXPECT_EQ(table.row_data[2 * 16 + 12], 7);
}

TEST(DataTable, ViewFieldChecksNameSizeAndRows) {
    v2::DataTable table;
    table.add_field("f", DataSetType::float32, 0);
    table.add_field("s", DataSetType::fixed_string, 4);
    table.add_field("b", DataSetType::int8, 0);

    // No rows yet: an empty view.
    EXPECT_EQ(table.view_field<int>("f").size, 0u);
    // Only the byte size is compared: a float or a 4-character string views as int.
    EXPECT_NO_THROW(table.view_field<int>("s"));
    EXPECT_THAT([&] { table.view_field<int>("b"); },
                ThrowsMessage<std::runtime_error>(StrEq("VecView type not compatible with field type.")));
    EXPECT_THAT([&] { table.view_field<int>("missing"); }, ThrowsMessage<std::out_of_range>(StrEq("map::at")));

    table.num_rows = 2;  // rows claimed but no row bytes
    EXPECT_THAT([&] { table.view_field<int>("f"); },
                ThrowsMessage<std::runtime_error>(StrEq("Cannot view nullptr with size > 0")));

    table.row_size = 16;
    table.row_data.assign(19, 0);  // the second row's "f" would end one byte past them
    EXPECT_THAT([&] { table.view_field<int>("f"); },
                ThrowsMessage<std::out_of_range>(StrEq("Table rows exceed the row bytes.")));
    table.row_data.assign(20, 0);
    // Only the last row's field must fit, which needs (2 - 1) × 16 + 0 + 4 = 20 bytes rather than
    // two full 16-byte rows.
    EXPECT_NO_THROW(table.view_field<int>("f"));
}
