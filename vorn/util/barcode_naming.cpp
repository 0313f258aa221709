/*
 * Builds barcode names by filling a kit's printf-style pattern with an index, and builds and
 * splits dual names of the form "barcode_externalNN_internalNN". Each pattern is checked by
 * `check_pattern` before it reaches `vsnprintf`, and `format` then measures and fills the text in
 * two passes. `extract_dual_barcodes` splits a name on underscores and checks its three tokens.
 * Given a pattern, it parses each token's number with `extract_index` and reformats it through
 * `generate_normalised_id`.
 */
#include "vorn/util/barcode_naming.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <stdexcept>
#include <vector>

namespace vorn::util::barcode_naming {

// Together the prefixes put underscores at fixed places, so splitting
// "barcode_external05_internal11" on '_' gives exactly "barcode", "external05" and "internal11".
const std::string DUAL_BARCODE_OUTER_PREFIX = "barcode_external";
const std::string DUAL_BARCODE_INNER_PREFIX = "_internal";

namespace {

// Length of "external" and "internal", the words that start the two number tokens.
constexpr size_t DUAL_TOKEN_WORD_LENGTH = 8;

// The first `vsnprintf` call, with a null buffer, only measures; the second writes into a string
// of exactly that size. `va_copy` is needed because a `va_list` can be consumed only once.
std::string format(const char* fmt, ...) {
    std::va_list args;
    va_start(args, fmt);
    std::va_list measure_args;
    va_copy(measure_args, args);
    const int length = std::vsnprintf(nullptr, 0, fmt, measure_args);
    va_end(measure_args);
    // A negative length means formatting failed.
    if (length < 0 || length == INT_MAX) {
        va_end(args);
        throw std::runtime_error("Error during formatting.");
    }
    // A `std::string` keeps room for a terminator past `size()`, so passing `size() + 1` lets
    // `vsnprintf` write its NUL there without cutting the text.
    std::string result(static_cast<size_t>(length), '\0');
    std::vsnprintf(result.data(), result.size() + 1, fmt, args);
    va_end(args);
    return result;
}

[[noreturn]] void throw_invalid_pattern(const std::string& pattern) {
    throw std::runtime_error("Invalid normalised pattern: " + pattern);
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// The pattern reaches printf as its format, so it must hold exactly one integer conversion
// and nothing printf could read a second argument for.
void check_pattern(const std::string& pattern) {
    // "%%" counts as two and is rejected, so a pattern that passes holds exactly one conversion.
    if (std::count(pattern.begin(), pattern.end(), '%') != 1) {
        throw_invalid_pattern(pattern);
    }
    size_t pos = pattern.find('%') + 1;
    while (pos < pattern.size() && pattern[pos] == '0') {
        ++pos;  // the zero-padding flag, however often repeated
    }
    int width = 0;
    // `width` is checked after each digit, so it can never overflow: "%0100i" stops at 100, which
    // is above 64.
    while (pos < pattern.size() && is_digit(pattern[pos])) {
        width = width * 10 + (pattern[pos] - '0');
        if (width > MAX_PATTERN_FIELD_WIDTH) {
            throw_invalid_pattern(pattern);
        }
        ++pos;
    }
    // Only 'i' may follow the digits. "%5d" reaches 'd' and is rejected, and a pattern ending in
    // "%" reaches the end and is rejected.
    if (pos == pattern.size() || pattern[pos] != 'i') {
        throw_invalid_pattern(pattern);
    }
}

struct ExtractedIndex {
    bool has_number;
    int32_t number;
    bool has_variant_suffix;
};

// Trace: "external12a" loses its word and the trailing 'a' and parses "12", giving number 12 with
// the suffix flag. "internal-3" gives -3. "external5x" and numbers beyond int32 fail, because
// `from_chars` must consume all the text and the value must fit.
ExtractedIndex extract_index(std::string token) {
    token.erase(0, std::min(token.size(), DUAL_TOKEN_WORD_LENGTH));
    ExtractedIndex result{false, 0, false};
    if (!token.empty() && token.back() == 'a') {
        token.pop_back();
        result.has_variant_suffix = true;
    }
    int32_t number = 0;
    const char* begin = token.data();
    const char* end = token.data() + token.size();
    const auto [stop, error] = std::from_chars(begin, end, number);
    if (error == std::errc() && stop == end) {
        result.has_number = true;
        result.number = number;
    }
    return result;
}

// Empty tokens are kept: "a__b" gives "a", "", "b" and "x_" gives "x", "". A doubled or trailing
// underscore therefore changes the token count and fails the three-token test.
std::vector<std::string> split_keeping_empty(const std::string& text, char separator) {
    std::vector<std::string> tokens;
    size_t start = 0;
    for (;;) {
        const size_t stop = text.find(separator, start);
        if (stop == std::string::npos) {
            tokens.push_back(text.substr(start));
            return tokens;
        }
        tokens.push_back(text.substr(start, stop - start));
        start = stop + 1;
    }
}

bool is_number_token(const std::string& token, const char* word) {
    // Requiring more than eight characters means at least one character must follow the word, so a
    // bare "internal" is not a number token.
    return token.size() > DUAL_TOKEN_WORD_LENGTH && token.compare(0, DUAL_TOKEN_WORD_LENGTH, word) == 0;
}

std::string last_two_characters(const std::string& id) {
    if (id.size() < 2) {
        throw std::out_of_range("Barcode id '" + id + "' is shorter than two characters");
    }
    return id.substr(id.size() - 2);
}

}  // namespace

std::string generate_normalised_id(const std::string& pattern, int32_t index, bool naming_flag) {
    check_pattern(pattern);
    // `check_pattern` has ensured exactly one `%i`, so `index` is the only argument `vsnprintf`
    // reads.
    std::string name = format(pattern.c_str(), index);
    // Kits with the naming flag have two variants of barcode 12; the second is named "12a".
    if (index == 12 && naming_flag) {
        name += 'a';
    }
    return name;
}

std::string generate_dual_normalised_id(const std::string& outer_id, const std::string& inner_id) {
    // The outer id is checked first, so when both ids are short the error names the outer one.
    const std::string outer = last_two_characters(outer_id);
    const std::string inner = last_two_characters(inner_id);
    return DUAL_BARCODE_OUTER_PREFIX + outer + DUAL_BARCODE_INNER_PREFIX + inner;
}

bool extract_dual_barcodes(const std::string& name, const std::string* pattern, std::string& outer,
                           std::string& inner) {
    const std::vector<std::string> tokens = split_keeping_empty(name, '_');
    if (tokens.size() != 3 || tokens[0] != "barcode" || !is_number_token(tokens[1], "external") ||
        !is_number_token(tokens[2], "internal")) {
        return false;
    }
    if (pattern == nullptr) {
        outer = tokens[1];
        inner = tokens[2];
        return true;
    }
    // Example: with pattern "barcode%02i", "barcode_external05_internal12a" gives "barcode05" and
    // "barcode12a".
    const ExtractedIndex outer_index = extract_index(tokens[1]);
    const ExtractedIndex inner_index = extract_index(tokens[2]);
    if (!outer_index.has_number || !inner_index.has_number) {
        return false;
    }
    // Both names are built in locals before either output is assigned, so a throw from the second
    // call leaves `outer` and `inner` unchanged.
    std::string outer_name = generate_normalised_id(*pattern, outer_index.number, outer_index.has_variant_suffix);
    std::string inner_name = generate_normalised_id(*pattern, inner_index.number, inner_index.has_variant_suffix);
    outer = std::move(outer_name);
    inner = std::move(inner_name);
    return true;
}

}  // namespace vorn::util::barcode_naming
