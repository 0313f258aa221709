#pragma once

/**
 * @file result_codes.h
 * @brief Result codes and statuses of the libtrellan client, with their text names.
 *
 * The numeric values are part of the interface: the Python module mirrors them
 * and applications may store or log them. They are not grouped by kind, so
 * compare against the named values, never against ranges.
 *
 * Every function here is free of shared state and may be called from any
 * thread at any time.
 */

#include <cstdint>
#include <ostream>
#include <string>

#include "apps/export.h"

namespace apps {

/**
 * @brief Outcome of every operation of apps::Trellan except passing reads, and
 *        of every apps::server_query function.
 */
enum class Result : int32_t {
    success = 0,                      ///< the operation did its work
    no_connection = 1,                ///< needs a connection (or an engine client) that does not exist
    already_connected = 2,            ///< refused: only allowed while disconnected
    not_ready = 3,                    ///< finish: the client stopped before every read was processed
    timed_out = 4,                    ///< the server did not answer in time, or cannot be reached
    invalid_response = 5,             ///< the server answered with a reply of an unexpected kind
    basecall_config_unavailable = 6,  ///< the server cannot load or does not offer the configuration
    barcode_kit_unavailable = 7,      ///< the server refused a barcode kit
    align_index_unavailable = 8,      ///< the server cannot load the alignment index
    bed_file_unavailable = 9,         ///< the server cannot load the BED file
    file_load_timeout = 10,           ///< loading a file on the server took too long
    failed = 11,                      ///< any other failure
    bad_request = 12,                 ///< the server rejected the request
    bad_reply = 13,                   ///< the server's reply could not be interpreted
    invalid_aligner_options = 14,     ///< the server refused the aligner options
};

/**
 * @brief Where a client's connection stands.
 *
 * Status changes are reported, in order, to the change handler registered with
 * apps::Trellan::set_state_change_handler.
 */
enum class ConnectionStatus : int32_t {
    disconnected = 0,             ///< no connection; the status of a new client
    preparing_connection = 1,     ///< opening the connection to the server
    loading_config = 2,           ///< the server loads the basecalling configuration
    loading_alignment_index = 3,  ///< the server loads the alignment index
    loading_bed_file = 4,         ///< the server loads the BED file
    connecting = 5,               ///< registering with the server
    connected = 6,                ///< reads can be passed and collected
    error = 7,                    ///< the connection ended with an error; see apps::Trellan::get_error_message
};

/** @brief Outcome of apps::Trellan::pass_read and apps::Trellan::pass_reads. */
enum class PassReadResult : int32_t {
    success = 0,              ///< the client took the read(s)
    not_accepting_reads = 1,  ///< not connected, or input already closed; the caller keeps the read(s)
    queue_full = 2,           ///< no room within the time-out; the caller keeps the read(s) and may retry
    bad_read = 3,             ///< a read lacks required data; the caller keeps the read(s)
};

/**
 * @brief The name of @p result, e.g. "invalid_aligner_options" for 14.
 * @throws std::runtime_error "unrecognised Result value" for a value outside 0 to 14.
 */
TRELLAN_EXPORT std::string to_string(Result result);

/**
 * @brief The name of @p status, e.g. "loading_config".
 * @throws std::runtime_error "unrecognised connection status" for a value outside 0 to 7.
 */
TRELLAN_EXPORT std::string to_string(ConnectionStatus status);

/**
 * @brief The name of @p result, e.g. "bad_read".
 * @throws std::runtime_error "unrecognised PassReadResult" for a value outside 0 to 3.
 */
TRELLAN_EXPORT std::string to_string(PassReadResult result);

/**
 * @brief Write the to_string() text of the value, and nothing else (no line end).
 * @returns @p out.
 * @throws as to_string() does, before anything is written.
 */
TRELLAN_EXPORT std::ostream& operator<<(std::ostream& out, Result result);
TRELLAN_EXPORT std::ostream& operator<<(std::ostream& out, ConnectionStatus status);
TRELLAN_EXPORT std::ostream& operator<<(std::ostream& out, PassReadResult result);

}  // namespace apps
