/*
 * Turns connection statuses, error codes and error states into their text names, and writes them
 * to streams through those same functions. Each switch has a case for every named enumerator and
 * returns from it, so only a value cast into the enumeration from outside its named range falls
 * through to the throw after the switch.
 */
#include "trellan/client_status.h"

#include <stdexcept>

namespace trellan {

std::string to_string(ClientStatus status) {
    switch (status) {
        case ClientStatus::disconnected:
            return "disconnected";
        case ClientStatus::preparing_connection:
            return "preparing_connection";
        case ClientStatus::loading_config:
            return "loading_config";
        case ClientStatus::loading_alignment_index:
            return "loading_alignment_index";
        case ClientStatus::loading_bed_file:
            return "loading_bed_file";
        case ClientStatus::connecting:
            return "connecting";
        case ClientStatus::connected:
            return "connected";
        case ClientStatus::error:
            return "error";
    }
    // Reached only by a value with no named case, e.g. static_cast<ClientStatus>(8); the stream
    // operator below passes this exception on to its caller.
    throw std::runtime_error("unrecognised ClientStatus value");
}

std::ostream& operator<<(std::ostream& out, ClientStatus status) {
    return out << to_string(status);
}

std::string to_string(ConnectionError code) {
    switch (code) {
        case ConnectionError::no_error:
            return "no_error";
        case ConnectionError::bad_request:
            return "bad_request";
        case ConnectionError::bad_reply:
            return "bad_reply";
        case ConnectionError::timed_out:
            return "timed_out";
        case ConnectionError::invalid_response:
            return "invalid_response";
        case ConnectionError::basecall_config_unavailable:
            return "basecall_config_unavailable";
        case ConnectionError::barcode_kit_unavailable:
            return "barcode_kit_unavailable";
        case ConnectionError::align_index_unavailable:
            return "align_index_unavailable";
        case ConnectionError::bed_file_unavailable:
            return "bed_file_unavailable";
        case ConnectionError::invalid_aligner_options:
            return "invalid_aligner_options";
        case ConnectionError::file_load_timeout:
            return "file_load_timeout";
        case ConnectionError::failed:
            return "failed";
    }
    throw std::runtime_error("unrecognised ConnectionError value");
}

std::ostream& operator<<(std::ostream& out, ConnectionError code) {
    return out << to_string(code);
}

// An unnamed code throws from the inner call before any text is joined; the message is appended as
// it stands, with no quoting or escaping.
std::string to_string(const ErrorState& error_state) {
    return "[" + to_string(error_state.code) + "] " + error_state.message;
}

std::ostream& operator<<(std::ostream& out, const ErrorState& error_state) {
    return out << to_string(error_state);
}

// Both names go through to_string, so an unnamed status on either side throws instead of giving a
// description; update_status uses this text for its transition contract check.
std::string transition_description(ClientStatus from, ClientStatus to) {
    return "State transition '" + to_string(from) + "' to '" + to_string(to) + "'";
}

}  // namespace trellan
