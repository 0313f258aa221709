#include "vorn/data_wrappers/base_mod_alphabet.h"

#include <locale>
#include <sstream>

namespace vorn::data_wrappers::v2 {

std::vector<std::string> split_base_mod_alphabet(const std::string& alphabet) {
    std::vector<std::string> tokens;
    std::istringstream stream(alphabet);
    std::string token;
    while (stream >> token) {
        tokens.push_back(token);
    }
    return tokens;
}

size_t base_mod_channel_count(const std::string& alphabet) {
    // Counted on every called read: the tokens are not built, but separated by
    // the white space of the locale that split_base_mod_alphabet's stream uses.
    const auto& classes = std::use_facet<std::ctype<char>>(std::locale());
    size_t tokens = 0;
    bool in_token = false;
    for (const char c : alphabet) {
        const bool separator = classes.is(std::ctype_base::space, c);
        tokens += !separator && !in_token ? 1 : 0;
        in_token = !separator;
    }
    return tokens;
}

bool is_canonical_base_token(const std::string& token) {
    static const std::string canonical_bases = "ACGT";
    return !token.empty() && canonical_bases.find(token) != std::string::npos;
}

}  // namespace vorn::data_wrappers::v2
