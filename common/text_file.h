#pragma once
/**
 * @file text_file.h
 * @brief A small tab-separated text table read whole into memory, column by column.
 *
 * Format: optional leading lines beginning with "#" (skipped), one header line of column names,
 * then data rows. Lines end in a line feed; each line loses one trailing carriage return and a
 * leading UTF-8 byte-order mark before it is split at every tab (empty cells are kept). Every
 * data row must have exactly as many cells as the header has names. Once the header has been
 * read, "#" lines and empty lines are rows like any other.
 */

#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace common {

/** An in-memory table; the members are filled by Open() and read directly by its users. */
class TextFile {
public:
    /** Column names in file order, duplicates and empty names included. */
    std::vector<std::string> m_header;
    /** One vector of cells per header entry, in header order; cells in row order. */
    std::vector<std::vector<std::string>> m_columns;
    /** Column name to position in m_header; a repeated name maps to its last occurrence. */
    std::map<std::string, int> m_column_index;
    /** Left to the user: Open() does not set it. */
    std::string m_file_name;

    /**
     * @brief Reads the file at @p path, replacing header, columns and index.
     * @throws std::runtime_error "Error: Failed to open file \"<path>\"" when it cannot be opened,
     *         or the error of read_input(); the rows read before a bad row are kept.
     */
    void Open(const std::string& path);

    /**
     * @brief Parses the table from the current position of @p input into this object.
     * @throws std::runtime_error "Error: Incomplete row in line <n>: expecting <columns> columns
     *         but got <cells>", where the header is line 1 and leading comment lines do not count.
     */
    void read_input(std::stringstream& input);
};

}  // namespace common
