#pragma once

/**
 * @file version_tag.h
 * @brief The version numbers reported by apps::Trellan's version getters.
 */

#include <cstdint>
#include <string>

namespace apps {

/**
 * @brief One version: three numbers and their text.
 *
 * The library fills it in; a caller receives it by value and owns it.
 */
struct VersionTag {
    int32_t major = 0;
    int32_t minor = 0;
    int32_t patch = 0;
    /** The three numbers joined by "." (e.g. "20.0.0"). For the software
     *  version the text carries a build suffix: "7.4.12+" followed by nine
     *  lower-case hexadecimal digits naming the source revision. */
    std::string text;
};

}  // namespace apps
