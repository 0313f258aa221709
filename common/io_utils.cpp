/*
 * Implements the shared helpers for resolving paths and computing relative paths, for trimming,
 * truncating and cleaning strings, for printf-style formatting, float encoding, type-name
 * demangling and calendar-time conversion. The only mutable shared state is g_timeMutex, which
 * gmtimeThreadsafe and localtimeThreadsafe both lock through copy_broken_down_time. demangle
 * passes its result through shortenClassname, and Sprintf forwards its arguments to Sprintf_va.
 */
#include "common/io_utils.h"

#include <cxxabi.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iomanip>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <utility>
#include <vector>

#include <boost/algorithm/string/replace.hpp>
#include <boost/filesystem/operations.hpp>
#include <boost/filesystem/path.hpp>
#include <boost/system/error_code.hpp>
#include <gsl/util>

namespace common {

std::string make_canonical_path(const std::string& path) {
    const boost::filesystem::path given(path);
    // Empty and rooted paths never reach the file system, so they need not exist.
    if (given.empty() || given.has_root_directory()) {
        return path;
    }
    boost::system::error_code error;
    // The error_code overloads report failure instead of throwing; the single check below turns
    // either failure into the one runtime_error.
    const auto working_directory = boost::filesystem::current_path(error);
    boost::filesystem::path canonical;
    if (!error) {
        canonical = boost::filesystem::canonical(given, working_directory, error);
    }
    if (error) {
        throw std::runtime_error("Error while converting relative path " + path + " to file: " + error.message());
    }
    return canonical.string();
}

namespace {

// The elements of a path: its root directory, if any, as "/", then each
// name between separators; repeated separators yield no empty names.
std::vector<std::string> path_elements(const std::string& path) {
    std::vector<std::string> elements;
    if (!path.empty() && path.front() == '/') {
        elements.emplace_back("/");
    }
    std::string::size_type start = 0;
    while (start < path.size()) {
        auto end = path.find('/', start);
        if (end == std::string::npos) {
            end = path.size();
        }
        if (end > start) {
            elements.push_back(path.substr(start, end - start));
        }
        start = end + 1;
    }
    return elements;
}

}  // namespace

std::string relativePath(const std::string& path, const std::string& base) {
    std::string trimmed_base = base;
    // A backslash is not a separator to path_elements, so a trailing one has to be cut here or it
    // would stay in the last name.
    while (!trimmed_base.empty() && (trimmed_base.back() == '/' || trimmed_base.back() == '\\')) {
        trimmed_base.pop_back();
    }
    const auto path_parts = path_elements(path);
    const auto base_parts = path_elements(trimmed_base);

    size_t shared = 0;
    // Matching stops at the first differing element; the "/" root counts as an element, so a
    // rooted path and a relative base share nothing.
    while (shared < path_parts.size() && shared < base_parts.size() && path_parts[shared] == base_parts[shared]) {
        ++shared;
    }

    // Example: path "/a/b/c/d" and base "/a/b/x" give the elements [/,a,b,c,d] and [/,a,b,x];
    // shared is 3, so the steps are [..,c,d], joined as "../c/d".
    std::vector<std::string> steps(base_parts.size() - shared, "..");
    steps.insert(steps.end(), path_parts.begin() + shared, path_parts.end());

    std::string result;
    for (const auto& step : steps) {
        // No '/' is added after a step that already ends in one, so a leading "/" root is not
        // doubled.
        if (!result.empty() && result.back() != '/') {
            result += '/';
        }
        result += step;
    }
    return result;
}

std::string trim(std::string s) {
    s.erase(std::remove_if(s.begin(), s.end(), [](unsigned char c) { return std::isspace(c) != 0; }), s.end());
    return s;
}

std::string trunc_long_str(const std::string& s, int limit) {
    static const std::string ellipsis = "...";
    if (limit < 0) {
        return {};
    }
    const auto length = static_cast<size_t>(limit);
    if (length >= s.size()) {
        return s;
    }
    // Example: a limit of 2 gives ".."; a limit of 5 on "abcdefg" gives "ab...", five characters.
    if (length < ellipsis.size()) {
        return ellipsis.substr(0, length);
    }
    return s.substr(0, length - ellipsis.size()) + ellipsis;
}

std::string clean_string(const std::string& s) {
    static const std::string byte_order_mark = "\xEF\xBB\xBF";
    std::string cleaned = s;
    // Only one carriage return is removed, and it goes before the mark is checked.
    if (!cleaned.empty() && cleaned.back() == '\r') {
        cleaned.pop_back();
    }
    if (cleaned.size() > 2 && cleaned.compare(0, byte_order_mark.size(), byte_order_mark) == 0) {
        cleaned.erase(0, byte_order_mark.size());
    }
    return cleaned;
}

std::string Sprintf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    // finally runs va_end on every exit, including when Sprintf_va throws.
    auto end_args = gsl::finally([&args] { va_end(args); });
    return Sprintf_va(format, args);
}

std::string Sprintf_va(const char* format, va_list args) {
    // Most texts fit the stack buffer; only longer ones are formatted twice,
    // the second time from a copy of the arguments.
    constexpr size_t first_pass_size = 1024;
    va_list second_pass_args;
    // The first vsnprintf consumes args, so only a copy taken before it can drive the second pass.
    va_copy(second_pass_args, args);
    auto end_copy = gsl::finally([&second_pass_args] { va_end(second_pass_args); });

    char buffer[first_pass_size];
    const int length = std::vsnprintf(buffer, first_pass_size, format, args);
    if (length < 0) {
        throw std::runtime_error(std::string("Error in printf for fmt: '") + format + "'");
    }
    // length excludes the terminator, so only lengths below the buffer size are complete: 1023
    // characters fit, while 1024 need the second pass.
    if (static_cast<size_t>(length) < first_pass_size) {
        return std::string(buffer, static_cast<size_t>(length));
    }
    std::string result(static_cast<size_t>(length), '\0');
    // The string owns length + 1 bytes; vsnprintf writes the terminator there.
    std::vsnprintf(result.data(), result.size() + 1, format, second_pass_args);
    return result;
}

std::string encode_float(float value, int precision) {
    std::ostringstream stream;
    stream << std::fixed << std::showpoint << std::setprecision(precision) << static_cast<double>(value);
    std::string text = stream.str();
    const auto point = text.find('.');
    if (point != std::string::npos) {
        // Example: 10 at precision 4 prints "10.0000" and is popped down to "10.0". At precision 0
        // no digit follows the point and the loop does not run.
        while (text.back() == '0' && text.size() - point - 1 > 1) {
            text.pop_back();
        }
    }
    // A small negative value that rounds to zero, such as -0.01 at precision 1, prints "-0.0" and
    // is normalised here.
    if (text == "-0.0") {
        text = "0.0";
    }
    return text;
}

std::string demangle(const char* name) {
    int status = 0;
    // __cxa_demangle allocates its result with malloc, hence free. On failure it leaves status
    // nonzero and the raw name is shortened instead.
    std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(name, nullptr, nullptr, &status), std::free);
    return shortenClassname(status == 0 && demangled ? demangled.get() : name);
}

std::string shortenClassname(std::string s) {
    // Order matters: blanks go first so that the allocator and string patterns
    // match whatever spacing the demangler used, and "signed" gets its blank
    // back last ("unsigned int" would otherwise stay "unsignedint"). GCC's
    // "__cxx11::" inline namespace is removed too, so that a string reads
    // "string" under either standard-library ABI.
    static const std::pair<const char*, const char*> replacements[] = {
            {" ", ""},
            {"std::", ""},
            {"__cxx11::", ""},
            {"class", ""},
            {"struct", ""},
            {",allocator<float>", ""},
            {",allocator<int>", ""},
            {",allocator<char>", ""},
            {"basic_string<char,char_traits<char>>", "string"},
            {",allocator<string>", ""},
            {"signed", "signed "},
    };
    // Example: "std::vector<int, std::allocator<int> >" loses its blanks, then "std::", giving
    // "vector<int,allocator<int>>", and ",allocator<int>" then leaves "vector<int>".
    for (const auto& [pattern, replacement] : replacements) {
        boost::algorithm::replace_all(s, pattern, replacement);
    }
    return s;
}

std::mutex g_timeMutex;

namespace {

// The copy is made while the lock is held, because the C library's static result can be
// overwritten by the next conversion once the mutex is released.
std::tm copy_broken_down_time(std::tm* (*convert)(const std::time_t*), const std::time_t* when) {
    std::lock_guard<std::mutex> lock(g_timeMutex);
    const std::tm* converted = convert(when);
    // A null result means the C library could not convert the value; it becomes an exception
    // naming the seconds count.
    if (converted == nullptr) {
        throw std::runtime_error("Cannot convert time " + std::to_string(*when) + " to calendar time");
    }
    return *converted;
}

}  // namespace

std::tm gmtimeThreadsafe(const std::time_t* when) {
    return copy_broken_down_time(&std::gmtime, when);
}

std::tm localtimeThreadsafe(const std::time_t* when) {
    return copy_broken_down_time(&std::localtime, when);
}

std::string currentDateTime() {
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    // The milliseconds within the current second, 0 to 999, are taken from the same time point as
    // the seconds.
    const auto milliseconds =
            std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    const std::tm local = localtimeThreadsafe(&seconds);

    char text[64];
    // tm_year counts from 1900 and tm_mon from 0, hence the offsets; the 23-character result fits
    // the 64-byte buffer.
    std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u.%03u", static_cast<unsigned>(local.tm_year + 1900),
                  static_cast<unsigned>(local.tm_mon + 1), static_cast<unsigned>(local.tm_mday),
                  static_cast<unsigned>(local.tm_hour), static_cast<unsigned>(local.tm_min),
                  static_cast<unsigned>(local.tm_sec), static_cast<unsigned>(milliseconds));
    return text;
}

}  // namespace common
