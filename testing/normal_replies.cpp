/*
 * Picks the server's default reply from the request's type alone. The request's text and values
 * are never read.
 */
#include "testing/normal_replies.h"

namespace test_server {

using ipc_tools::Message;
using ipc_tools::MessageType;

Message normal_reply(const Message& request) {
    switch (request.get_type()) {
        case MessageType::HEARTBEAT_PING:
            return Message(MessageType::HEARTBEAT_ECHO, "", 0, "");
        // An unset or invalid-protocol type gets a fixed text. Any other type not matched here is
        // named in the error through message_type_as_string.
        case MessageType::UNSET:
        case MessageType::INVALID_PROTOCOL:
            return Message(MessageType::BAD_REQUEST, "", 0, "Could not interpret request");
        default:
            return Message(MessageType::BAD_REQUEST, "", 0,
                           "Unsupported request: " + ipc_tools::message_type_as_string(request.get_type()));
    }
}

}  // namespace test_server
