#pragma once

/**
 * @file io_utils.h
 * @brief Small free helpers shared across the system: paths, text and
 *        calendar time.
 *
 * Every function here may be called from any thread.
 */

#include <cstdarg>
#include <ctime>
#include <mutex>
#include <string>

namespace common {

// ---- Paths ----

/**
 * The canonical form of @p path, for handing file paths to a process whose
 * working directory differs from the caller's.
 *
 * - An empty path gives the empty string.
 * - A path with a root directory (beginning with "/") is returned exactly as
 *   given, unnormalised.
 * - Any other path is resolved against the current working directory at the
 *   time of the call, with "." and ".." elements and symbolic links resolved;
 *   it must name something that exists.
 *
 * @throws std::runtime_error "Error while converting relative path " + path +
 *         " to file: " + the system's description of the failure (for a
 *         missing entry, "No such file or directory").
 */
std::string make_canonical_path(const std::string& path);

/**
 * How to reach @p path from the folder @p base, computed from the texts alone
 * (nothing on disk is consulted): one ".." for each element of @p base past
 * the elements the two share at their start, then the rest of @p path, joined
 * with "/". Trailing "/" and "\" of @p base are ignored; equal inputs give the
 * empty string. For example, path "/a/b/c/d" from base "/a/b/x/" is
 * "../c/d".
 */
std::string relativePath(const std::string& path, const std::string& base);

// ---- Text ----

/** @p s with every character that `isspace` classifies as white space (under
 *  the current C locale) removed, wherever it stands, not only at the ends. */
std::string trim(std::string s);

/** @p s if it has at most @p limit characters; otherwise its first
 *  @p limit - 3 characters followed by "...", exactly @p limit characters in
 *  all. A limit below 3 gives the first @p limit characters of "..." (the
 *  empty string for a limit of 0 or less). */
std::string trunc_long_str(const std::string& s, int limit);

/** Whether @p text holds a NUL character: wherever such text travels on as a
 *  C string (a path, a ZeroMQ endpoint, a peer's text field) it would end
 *  early without a word. */
inline bool holds_nul(const std::string& text) {
    return text.find('\0') != std::string::npos;
}

/** A line read from a text file without one trailing carriage return and
 *  without a leading UTF-8 byte-order mark (EF BB BF). */
std::string clean_string(const std::string& s);

/** printf-style formatting into a string of any length.
 *  @throws std::runtime_error "Error in printf for fmt: '" + format + "'" when
 *          the C library reports a formatting error. */
std::string Sprintf(const char* format, ...) __attribute__((format(printf, 1, 2)));

/** Sprintf() over an argument list; @p args is consumed as by `vsnprintf`.
 *  @throws std::runtime_error as Sprintf(). */
std::string Sprintf_va(const char* format, va_list args) __attribute__((format(printf, 1, 0)));

/**
 * @p value in fixed notation with at most @p precision digits after the point,
 * trailing zeros dropped down to one digit after it: 2.5 at precision 3 is
 * "2.5", 3 at precision 2 is "3.0". The text "-0.0" becomes "0.0". At
 * precision 0 the text ends with the point ("1.").
 */
std::string encode_float(float value, int precision);

/** The readable form of the mangled type name @p name (not null): demangled,
 *  then shortened by shortenClassname(). A name that cannot be demangled is
 *  shortened as it is. */
std::string demangle(const char* name);

/**
 * A demangled type name without the noise of the standard library: blanks,
 * "std::", "__cxx11::", "class", "struct" and default allocator arguments are
 * removed, and the standard string type is written "string". A vector of int
 * becomes "vector<int>"; "unsigned int" keeps its blank.
 */
std::string shortenClassname(std::string s);

// ---- Calendar time ----
//
// The C library's `gmtime` and `localtime` return a pointer to one shared
// static result; the functions below serialise the conversion and the copy of
// that result under g_timeMutex. Code that calls `gmtime` or `localtime`
// directly is not serialised with them.

/** Serialises the conversions of gmtimeThreadsafe() and localtimeThreadsafe(). */
extern std::mutex g_timeMutex;

/** The local time now, as "YYYY-MM-DD hh:mm:ss.mmm" (for example
 *  "2024-03-05 14:07:09.123"). */
std::string currentDateTime();

/** `*when` broken down as UTC, a copy of the C library's result.
 *  @throws std::runtime_error when the C library cannot convert `*when`. */
std::tm gmtimeThreadsafe(const std::time_t* when);

/** `*when` broken down as local time, a copy of the C library's result.
 *  @throws std::runtime_error when the C library cannot convert `*when`. */
std::tm localtimeThreadsafe(const std::time_t* when);

}  // namespace common
