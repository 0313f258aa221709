#pragma once

/// @file
/// Prefixes of the SAM optional fields written from a read's metadata: the
/// two-letter tag, its type letter and the colons.

#include <string>

namespace interfaces::bam_file_tags {

extern const std::string QSCORE_TAG;              ///< "qs:i:" mean quality score
extern const std::string MUX_TAG;                 ///< "mx:i:" mux
extern const std::string CHANNEL_TAG;             ///< "ch:i:" channel
extern const std::string READ_NUMBER_TAG;         ///< "rn:i:" read number
extern const std::string READ_START_TIME_TAG;     ///< "st:Z:" start time stamp
extern const std::string SOURCE_FILE_TAG;         ///< "f5:Z:" source file name
extern const std::string NUM_SAMPLES_TAG;         ///< "ns:i:" raw samples
extern const std::string TRIMMED_SAMPLES_TAG;     ///< "ts:i:" trimmed samples
extern const std::string SCALING_MEDIAN_TAG;      ///< "sm:f:" scaling median
extern const std::string SCALING_DISPERSION_TAG;  ///< "sd:f:" scaling median absolute deviation
extern const std::string SCALING_VERSION_TAG;     ///< "sv:Z:" scaling version
extern const std::string DUPLEX_TAG;              ///< "dx:i:" duplex status
extern const std::string PARENT_READ_TAG;         ///< "pi:Z:" parent read id
extern const std::string DURATION_SECONDS_TAG;    ///< "du:f:" duration in seconds

}  // namespace interfaces::bam_file_tags
