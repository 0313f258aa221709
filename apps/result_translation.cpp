#include "apps/result_translation.h"

#include <exception>
#include <stdexcept>
#include <utility>

#include "ipc_tools/broker_errors.h"

namespace apps {

ConnectionStatus to_connection_status(trellan::ClientStatus status) {
    if (status < trellan::ClientStatus::disconnected || status > trellan::ClientStatus::error) {
        throw std::runtime_error("unrecognised trellan::ClientStatus value");
    }
    return static_cast<ConnectionStatus>(status);
}

Result get_result(const std::function<Result()>& query, const std::function<void(std::string)>& on_error) {
    // Checked up front: an empty query called inside the try block would be
    // reported as an ordinary failure instead.
    if (!query || !on_error) {
        throw std::bad_function_call();
    }
    Result result = Result::failed;
    std::string message;
    // The four messaging-layer exceptions are std::exceptions too, so they
    // must be caught before it.
    try {
        return query();
    } catch (const ipc_tools::TimeoutError& e) {
        result = Result::timed_out;
        message = e.what();
    } catch (const ipc_tools::BadRequest& e) {
        result = Result::bad_request;
        message = e.what();
    } catch (const ipc_tools::BadReply& e) {
        result = Result::bad_reply;
        message = e.what();
    } catch (const ipc_tools::InvalidResponse& e) {
        result = Result::invalid_response;
        message = e.what();
    } catch (const std::exception& e) {
        result = Result::failed;
        message = e.what();
    }
    on_error(std::move(message));
    return result;
}

}  // namespace apps
