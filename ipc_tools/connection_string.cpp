/*
 * Writes and splits the ">" key "=" value notation shared by the connection string and the
 * CONNECTED reply. append_pair adds one pair at the end of a text; get_kvps scans a whole text
 * into a map.
 */
#include "ipc_tools/connection_string.h"

namespace ipc_tools::connection_string {

void append_pair(std::string& text, std::string_view key, std::string_view value) {
    text += PAIR_SEPARATOR;
    text += key;
    text += '=';
    text += value;
}

std::optional<std::map<std::string, std::string>> get_kvps(const std::string& text) {
    std::map<std::string, std::string> pairs;
    if (text.empty()) {
        return pairs;
    }
    if (text.front() != PAIR_SEPARATOR || text.find('=') == std::string::npos) {
        return std::nullopt;
    }
    // Each pair runs from just after its ">" to the next ">" or the end.
    size_t start = 1;
    while (start < text.size()) {
        size_t end = text.find(PAIR_SEPARATOR, start);
        if (end == std::string::npos) {
            end = text.size();
        }
        const size_t equals = text.find('=', start);
        // equals == start means an empty key. equals >= end, including npos, means there is no "="
        // before the next ">". For example, ">a>b=1" fails on "a".
        if (equals == start || equals >= end) {
            return std::nullopt;
        }
        pairs[text.substr(start, equals - start)] = text.substr(equals + 1, end - equals - 1);
        // Past a trailing ">", start exceeds the size and the loop ends with no extra pair.
        start = end + 1;
    }
    return pairs;
}

}  // namespace ipc_tools::connection_string
