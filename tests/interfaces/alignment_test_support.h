/*
 * Builds ReadHolder inputs for the alignment tests. Text, byte arrays or an alignment DataTable
 * are moved into the read's data sets, and single table cells are filled in place.
 * table_with_bed_hits starts from ReadAlignmentHelper::create_alignment_table with one row per
 * value and then writes each row's "BedHits" value.
 */
#pragma once

// Builders of reads with alignment results, shared by the alignment tests.

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "interfaces/read_alignment.h"
#include "testing/data_sets.h"

namespace alignment_test {

namespace v2 = vorn::data_wrappers::v2;
using interfaces::ReadAlignmentHelper;
using interfaces::ReadHolder;

// The tests erase a data set id before adding it again through these helpers.
inline void add_text(ReadHolder& read, dataset id, std::string text) {
    read.datasets.emplace(id, testkit::owned_data_set(std::move(text)));
}

inline void add_bytes(ReadHolder& read, dataset id, std::vector<uint8_t> bytes) {
    read.datasets.emplace(id, testkit::owned_data_set(std::move(bytes)));
}

inline void add_table(ReadHolder& read, v2::DataTable table) {
    read.datasets.emplace(dataset::align_results, testkit::owned_data_set(std::move(table)));
}

// Writes the name's bytes at the start of the given row. For example, row 2 with row_size 40
// starts at byte 80. No terminator is written after the name.
inline void set_genome(v2::DataTable& table, size_t row, const std::string& name) {
    std::memcpy(table.row_data.data() + row * table.row_size, name.data(), name.size());
}

template <typename T>
void set_value(v2::DataTable& table, size_t row, const std::string& column, T value) {
    // T must match the column's stored type for view_field to accept it, and the index is the row
    // number.
    table.view_field<T>(column)[row] = value;
}

// An alignment table whose rows have the given "BedHits" values.
inline v2::DataTable table_with_bed_hits(const std::vector<int32_t>& bed_hits) {
    v2::DataTable table = ReadAlignmentHelper::create_alignment_table(bed_hits.size());
    for (size_t row = 0; row < bed_hits.size(); ++row) {
        set_value<int32_t>(table, row, "BedHits", bed_hits[row]);
    }
    return table;
}

}  // namespace alignment_test
