#include "apps/result_translation.h"

#include <exception>
#include <stdexcept>

#include "ipc_tools/broker_errors.h"
#include "trellan/messaging_error_state.h"

namespace apps {

ConnectionStatus to_connection_status(trellan::ClientStatus status) {
    if (status < trellan::ClientStatus::disconnected || status > trellan::ClientStatus::error) {
        throw std::runtime_error("unrecognised trellan::ClientStatus value");
    }
    return static_cast<ConnectionStatus>(status);
}

Result to_result(trellan::ConnectionError code) {
    switch (code) {
        case trellan::ConnectionError::no_error:
            return Result::success;
        case trellan::ConnectionError::bad_request:
            return Result::bad_request;
        case trellan::ConnectionError::bad_reply:
            return Result::bad_reply;
        case trellan::ConnectionError::timed_out:
            return Result::timed_out;
        case trellan::ConnectionError::invalid_response:
            return Result::invalid_response;
        case trellan::ConnectionError::basecall_config_unavailable:
            return Result::basecall_config_unavailable;
        case trellan::ConnectionError::barcode_kit_unavailable:
            return Result::barcode_kit_unavailable;
        case trellan::ConnectionError::align_index_unavailable:
            return Result::align_index_unavailable;
        case trellan::ConnectionError::bed_file_unavailable:
            return Result::bed_file_unavailable;
        case trellan::ConnectionError::invalid_aligner_options:
            return Result::invalid_aligner_options;
        case trellan::ConnectionError::file_load_timeout:
            return Result::file_load_timeout;
        case trellan::ConnectionError::failed:
            return Result::failed;
    }
    throw std::runtime_error("unrecognised ConnectionError value");
}

PassReadResult to_pass_read_result(trellan::PassReadResult result, const char* operation) {
    switch (result) {
        case trellan::PassReadResult::success:
            return PassReadResult::success;
        case trellan::PassReadResult::not_accepting_reads:
            return PassReadResult::not_accepting_reads;
        case trellan::PassReadResult::queue_full:
            return PassReadResult::queue_full;
        case trellan::PassReadResult::bad_read:
            return PassReadResult::bad_read;
    }
    throw std::runtime_error(std::string("Unrecognised ") + operation +
                             " result: " + std::to_string(static_cast<int32_t>(result)));
}

namespace {

// The code @p code_of gives for @p failure, after the failure's text is handed
// to @p on_error. A query reports every failure as a result code, so neither
// step may let an exception out (no memory left for a text, a log that
// fails): the code stands without the text, and is `failed` when even the
// code cannot be worked out.
template <typename CodeOf>
Result reported(const std::exception& failure, const std::function<void(std::string)>& on_error, CodeOf&& code_of) {
    Result result = Result::failed;
    try {
        result = code_of();
        on_error(failure.what());
    } catch (const std::exception&) {
    }
    return result;
}

}  // namespace

Result get_result(const std::function<Result()>& query, const std::function<void(std::string)>& on_error) {
    // Checked up front: an empty query called inside the try block would be
    // reported as an ordinary failure instead.
    if (!query || !on_error) {
        throw std::bad_function_call();
    }
    // The messaging-layer exceptions are std::exceptions too, so they must be
    // caught before it. Any other std::exception is `failed`, a failure of
    // the platform (std::bad_alloc, std::system_error) included.
    try {
        return query();
    } catch (const ipc_tools::MessagingError& e) {
        return reported(e, on_error, [&e] { return to_result(trellan::to_error_state(e).code); });
    } catch (const std::exception& e) {
        return reported(e, on_error, [] { return Result::failed; });
    }
}

}  // namespace apps
