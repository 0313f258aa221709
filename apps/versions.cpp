/*
 * Builds the version tags the client reports: each getter passes three numbers to
 * make_version_tag, which joins them with dots into the tag's text. The software numbers come from
 * the installed version header, the protocol's from ipc_tools::current_version(), and the other
 * two are fixed literals. software_version() then swaps its plain text for
 * application_version_string(), which appends "+" and the generated build revision.
 */
#include "apps/versions.h"

#include "apps/trellan_version.h"
#include "ipc_tools/protocol_version.h"

// Generated at build time: TRELLAN_BUILD_REVISION, nine hexadecimal digits.
#include "trellan_build_revision.h"

namespace apps {

namespace {
// The project's version, as the installed header states it.
constexpr int32_t software_major = TRELLAN_VERSION_MAJOR;
constexpr int32_t software_minor = TRELLAN_VERSION_MINOR;
constexpr int32_t software_patch = TRELLAN_VERSION_PATCH;
}  // namespace

VersionTag make_version_tag(int32_t major, int32_t minor, int32_t patch) {
    VersionTag tag;
    tag.major = major;
    tag.minor = minor;
    tag.patch = patch;
    tag.text = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
    return tag;
}

std::string application_version_string() {
    return make_version_tag(software_major, software_minor, software_patch).text + "+" + TRELLAN_BUILD_REVISION;
}

VersionTag data_wrappers_version() {
    return make_version_tag(2, 0, 0);
}

VersionTag api_version() {
    return make_version_tag(8, 0, 0);
}

VersionTag protocol_version() {
    const auto& version = ipc_tools::current_version();
    // Each number is cast to int32_t so that it fits the tag's fields.
    return make_version_tag(static_cast<int32_t>(version.major()), static_cast<int32_t>(version.minor()),
                            static_cast<int32_t>(version.patch()));
}

VersionTag software_version() {
    VersionTag tag = make_version_tag(software_major, software_minor, software_patch);
    // The three numbers stay as they are; only the text gains the "+" revision suffix, so it no
    // longer equals plain "major.minor.patch".
    tag.text = application_version_string();
    return tag;
}

}  // namespace apps
