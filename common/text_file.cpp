#include "common/text_file.h"

#include <fstream>
#include <iterator>
#include <stdexcept>

#include <boost/algorithm/string/classification.hpp>
#include <boost/algorithm/string/split.hpp>

#include "common/io_utils.h"

namespace common {
namespace {

// Every tab separates two cells, so consecutive tabs give empty cells and an empty line one cell.
std::vector<std::string> split_cells(const std::string& line) {
    std::vector<std::string> cells;
    boost::algorithm::split(cells, line, boost::algorithm::is_any_of("\t"));
    return cells;
}

bool is_comment(const std::string& line) {
    return !line.empty() && line.front() == '#';
}

}  // namespace

void TextFile::Open(const std::string& path) {
    m_header.clear();
    m_columns.clear();
    m_column_index.clear();

    std::ifstream file(path);
    if (!file.is_open()) {
        throw std::runtime_error("Error: Failed to open file \"" + path + "\"");
    }
    std::stringstream contents(std::string{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()});
    read_input(contents);
}

void TextFile::read_input(std::stringstream& input) {
    // The header is the first line that is not a comment; a text of comments only (or no text)
    // has the empty line as its header.
    std::string line;
    while (true) {
        if (!std::getline(input, line)) {
            line.clear();
            break;
        }
        line = clean_string(line);
        if (!is_comment(line)) {
            break;
        }
    }

    m_header = split_cells(line);
    m_column_index.clear();
    for (size_t i = 0; i < m_header.size(); ++i) {
        m_column_index[m_header[i]] = static_cast<int>(i);
    }
    m_columns.assign(m_header.size(), {});

    int line_number = 1;
    while (std::getline(input, line)) {
        ++line_number;
        const auto cells = split_cells(clean_string(line));
        if (cells.size() != m_columns.size()) {
            throw std::runtime_error("Error: Incomplete row in line " + std::to_string(line_number) + ": expecting " +
                                     std::to_string(m_columns.size()) + " columns but got " +
                                     std::to_string(cells.size()));
        }
        for (size_t i = 0; i < cells.size(); ++i) {
            m_columns[i].push_back(cells[i]);
        }
    }
}

}  // namespace common
