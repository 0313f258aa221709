#include "trellan/messaging_error_state.h"

namespace trellan {

namespace {

ConnectionError code_of(const ipc_tools::MessagingError& error) {
    if (dynamic_cast<const ipc_tools::TimeoutError*>(&error) != nullptr) {
        return ConnectionError::timed_out;
    }
    if (dynamic_cast<const ipc_tools::BadRequest*>(&error) != nullptr) {
        return ConnectionError::bad_request;
    }
    if (dynamic_cast<const ipc_tools::BadReply*>(&error) != nullptr) {
        return ConnectionError::bad_reply;
    }
    if (dynamic_cast<const ipc_tools::InvalidResponse*>(&error) != nullptr) {
        return ConnectionError::invalid_response;
    }
    // A messaging failure of a kind added later, until it gets a code of its own.
    return ConnectionError::failed;
}

}  // namespace

ErrorState to_error_state(const ipc_tools::MessagingError& error) {
    return ErrorState{code_of(error), error.what()};
}

}  // namespace trellan
