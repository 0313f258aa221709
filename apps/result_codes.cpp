/*
 * Turns the three public result enums into text and streams them. Result is named case by case
 * here. ConnectionStatus and PassReadResult are cast to the engine's enums and named by the
 * engine's to_string, which relies on both sides sharing the same numbers. Every stream operator
 * writes exactly what its to_string returns, so it propagates the same exceptions, and nothing is
 * written when one is thrown.
 */
#include "apps/result_codes.h"

#include <stdexcept>

#include "trellan/client_status.h"
#include "trellan/pass_read_result.h"

namespace apps {

std::string to_string(Result result) {
    switch (result) {
        case Result::success:
            return "success";
        case Result::no_connection:
            return "no_connection";
        case Result::already_connected:
            return "already_connected";
        case Result::not_ready:
            return "not_ready";
        case Result::timed_out:
            return "timed_out";
        case Result::invalid_response:
            return "invalid_response";
        case Result::basecall_config_unavailable:
            return "basecall_config_unavailable";
        case Result::barcode_kit_unavailable:
            return "barcode_kit_unavailable";
        case Result::align_index_unavailable:
            return "align_index_unavailable";
        case Result::bed_file_unavailable:
            return "bed_file_unavailable";
        case Result::file_load_timeout:
            return "file_load_timeout";
        case Result::failed:
            return "failed";
        case Result::bad_request:
            return "bad_request";
        case Result::bad_reply:
            return "bad_reply";
        case Result::invalid_aligner_options:
            return "invalid_aligner_options";
    }
    // Reached only by a Result holding a value outside its enumerators, such as one cast from an
    // arbitrary integer.
    throw std::runtime_error("unrecognised Result value");
}

std::string to_string(ConnectionStatus status) {
    // The public statuses are the engine's, number for number and name for name.
    const auto value = static_cast<int32_t>(status);
    // The check assumes the statuses run contiguously from disconnected to error. For example, a
    // value of 99 throws here before any cast to the engine's type.
    if (value < static_cast<int32_t>(ConnectionStatus::disconnected) ||
        value > static_cast<int32_t>(ConnectionStatus::error)) {
        throw std::runtime_error("unrecognised connection status");
    }
    return trellan::to_string(static_cast<trellan::ClientStatus>(value));
}

std::string to_string(PassReadResult result) {
    // The engine's answers carry the public numbers and names, bad_read included;
    // it refuses a value outside them with the public text.
    return trellan::to_string(static_cast<trellan::PassReadResult>(result));
}

// A throw from to_string leaves the stream untouched, because the text is built before anything is
// written.
std::ostream& operator<<(std::ostream& out, Result result) {
    return out << to_string(result);
}

std::ostream& operator<<(std::ostream& out, ConnectionStatus status) {
    return out << to_string(status);
}

std::ostream& operator<<(std::ostream& out, PassReadResult result) {
    return out << to_string(result);
}

}  // namespace apps
