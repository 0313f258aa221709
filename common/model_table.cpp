/*
 * Loads a k-mer model table through TextFile into four float vectors and returns k.
 * required_column finds each column by name, read_floats parses its cells, and k_from_row_count
 * derives k from the number of rows read into level_mean.
 */
#include "common/model_table.h"

#include <array>
#include <sstream>
#include <stdexcept>

#include "common/text_file.h"

namespace common {
namespace {

// The returned reference points into the table's column storage and is valid only while that
// TextFile lives.
const std::vector<std::string>& required_column(const TextFile& table, const std::string& name) {
    const auto position = table.m_column_index.find(name);
    if (position == table.m_column_index.end()) {
        throw std::runtime_error("Error: Column \"" + name + "\" not found in file \"" + table.m_file_name + "\"");
    }
    return table.m_columns[static_cast<size_t>(position->second)];
}

// Malformed cells are not errors: whatever formatted extraction leaves in the value is kept.
void read_floats(const std::vector<std::string>& cells, std::vector<float>& values) {
    // Resetting every value to 0 first sizes the output to the column and leaves empty cells at 0.
    values.assign(cells.size(), 0.0f);
    for (size_t i = 0; i < cells.size(); ++i) {
        if (!cells[i].empty()) {
            std::istringstream(cells[i]) >> values[i];
        }
    }
}

int k_from_row_count(size_t rows) {
    switch (rows) {
        case 64:
            return 3;
        case 256:
            return 4;
        case 1024:
            return 5;
        case 4096:
            return 6;
        case 16384:
            return 7;
        default:
            throw std::runtime_error("Invalid model length.");
    }
}

}  // namespace

int load_model(const std::string& path, std::vector<float>& level_mean, std::vector<float>& level_stdv,
               std::vector<float>& sd_mean, std::vector<float>& sd_stdv) {
    TextFile table;
    table.Open(path);
    // The error message of required_column names this path.
    table.m_file_name = path;

    // All four columns are looked up before any output is touched.
    const std::array<const std::vector<std::string>*, 4> columns = {
            &required_column(table, "level_mean"), &required_column(table, "level_stdv"),
            &required_column(table, "sd_mean"), &required_column(table, "sd_stdv")};
    read_floats(*columns[0], level_mean);
    read_floats(*columns[1], level_stdv);
    read_floats(*columns[2], sd_mean);
    read_floats(*columns[3], sd_stdv);

    for (size_t i = 0; i < sd_stdv.size(); ++i) {
        // Example: sd_mean 2 and sd_stdv 4 give 8 / 16 = 0.5; a zero sd_stdv gives infinity, or
        // NaN when sd_mean is also 0.
        sd_stdv[i] = (sd_mean[i] * sd_mean[i] * sd_mean[i]) / (sd_stdv[i] * sd_stdv[i]);
    }
    // Each accepted row count is 4^k, for example 64 = 4^3; the throw comes after all four vectors
    // are filled.
    return k_from_row_count(level_mean.size());
}

}  // namespace common
