#pragma once

/**
 * @file client_status.h
 * @brief The engine's connection statuses, error codes and error states, with
 *        their text forms.
 *
 * Inside the engine a failure travels as an ErrorState value: each protocol
 * step returns a flag and leaves the reason in its error state. The text form
 * of an error state is "[" + code name + "] " + message, also for `no_error`
 * (so the default error state reads "[no_error] ").
 *
 * The text functions throw std::runtime_error for a value outside the
 * enumeration; everything else here never throws except std::bad_alloc.
 */

#include <cstdint>
#include <ostream>
#include <string>

namespace trellan {

/** Where a client's connection stands. Numbered as the public connection status. */
enum ClientStatus : int32_t {
    disconnected = 0,             ///< no connection; the initial status
    preparing_connection = 1,     ///< socket opened, first heartbeat ping under way
    loading_config = 2,           ///< the server loads the basecalling configuration
    loading_alignment_index = 3,  ///< the server loads the alignment index
    loading_bed_file = 4,         ///< the server loads the BED file
    connecting = 5,               ///< the CONNECT request is under way
    connected = 6,                ///< handshake done; reads are exchanged
    error = 7,                    ///< ended with an error; the error state says which
};

/** Why a connection failed. */
enum ConnectionError : int32_t {
    no_error = 0,
    bad_request = 1,                  ///< the server answered BAD_REQUEST
    bad_reply = 2,                    ///< a reply that cannot be parsed or interpreted
    timed_out = 3,                    ///< no answer in time, or the server forgot the client; reconnect
    invalid_response = 4,             ///< a reply type the request does not allow
    basecall_config_unavailable = 5,  ///< configuration not loadable or not offered
    barcode_kit_unavailable = 6,      ///< a barcode kit was refused
    align_index_unavailable = 7,      ///< alignment index not loadable
    bed_file_unavailable = 8,         ///< BED file not loadable
    invalid_aligner_options = 9,      ///< aligner options refused
    file_load_timeout = 10,           ///< a file load outlasted the load time-out
    failed = 11,                      ///< anything else, socket and system errors among them
};

/** A code with its message. The default is `no_error` with an empty message. */
struct ErrorState {
    ConnectionError code = ConnectionError::no_error;
    std::string message;
};

/** The name of @p status, e.g. "loading_config".
 *  @throws std::runtime_error "unrecognised ClientStatus value" */
std::string to_string(ClientStatus status);
/** Writes to_string(@p status); throws as it does. */
std::ostream& operator<<(std::ostream& out, ClientStatus status);

/** The name of @p code, e.g. "timed_out".
 *  @throws std::runtime_error "unrecognised ConnectionError value" */
std::string to_string(ConnectionError code);
/** Writes to_string(@p code); throws as it does. */
std::ostream& operator<<(std::ostream& out, ConnectionError code);

/** "[" + code name + "] " + message. */
std::string to_string(const ErrorState& error_state);
std::ostream& operator<<(std::ostream& out, const ErrorState& error_state);

/** "State transition '" + from + "' to '" + to + "'". */
std::string transition_description(ClientStatus from, ClientStatus to);

}  // namespace trellan
