/*
 * Makes a connection-state handler that records each change in a StatusChanges as
 * "previous>current" together with the new error state.
 */
#include <memory>

#include "testing/status_changes.h"

namespace testkit {

trellan::ConnectionStateChangeHandler engine_handler(StatusChanges& changes) {
    // The handler holds @p changes by reference, so changes must outlive every call to it.
    return [&changes](trellan::ClientStatus previous, std::shared_ptr<trellan::ClientConnectionStateSnapshot> now) {
        changes.record(trellan::to_string(previous) + ">" + trellan::to_string(now->get_status()),
                       trellan::to_string(now->get_error_state()));
    };
}

}  // namespace testkit
