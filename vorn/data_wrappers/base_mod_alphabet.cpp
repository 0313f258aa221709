#include "vorn/data_wrappers/base_mod_alphabet.h"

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

std::size_t base_mod_channel_count(const std::string& alphabet) {
    return split_base_mod_alphabet(alphabet).size();
}

bool is_canonical_base_token(const std::string& token) {
    static const std::string canonical_bases = "ACGT";
    return !token.empty() && canonical_bases.find(token) != std::string::npos;
}

}  // namespace vorn::data_wrappers::v2
