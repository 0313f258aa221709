#pragma once

/**
 * @file versions.h
 * @brief Internal to libtrellan: the four versions the client reports.
 *
 * apps::Trellan's static version getters hand these out.
 */

#include <cstdint>
#include <string>

#include "apps/version_tag.h"

namespace apps {

/** A tag of the three numbers, with the text "<major>.<minor>.<patch>" in
 *  plain decimal (a negative number keeps its "-"). */
VersionTag make_version_tag(int32_t major, int32_t minor, int32_t patch);

/** "7.4.12+" followed by the nine hexadecimal digits of the build's source
 *  revision ("000000000" when the build had no revision to read). */
std::string application_version_string();

/** The read data model's version: 2.0.0. */
VersionTag data_wrappers_version();
/** The version of libtrellan's exported interface: 8.0.0. */
VersionTag api_version();
/** The protocol version every message carries: 20.0.0. */
VersionTag protocol_version();
/** 7.4.12, its text that of application_version_string(). */
VersionTag software_version();

}  // namespace apps
