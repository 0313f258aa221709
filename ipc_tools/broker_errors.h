#pragma once

// The exceptions of the messaging layer. Each carries only its message text.

#include <stdexcept>
#include <string>

namespace ipc_tools {

/// What the four exceptions below have in common: a failure of an exchange
/// with the server, which the engine and the public query functions each
/// turn into a code (trellan/messaging_error_state.h). Only the four are
/// thrown; catch this to take all of them.
class MessagingError : public std::runtime_error {
protected:
    explicit MessagingError(const std::string& message) : std::runtime_error(message) {}
};

/// No usable reply in time, a failed connection check, or CLIENT_NOT_RECOGNISED
/// (a server restart): the owner opens a new connection.
class TimeoutError : public MessagingError {
public:
    explicit TimeoutError(const std::string& message) : MessagingError(message) {}
};

/// A reply that cannot be read as a message.
class BadReply : public MessagingError {
public:
    explicit BadReply(const std::string& message) : MessagingError(message) {}
};

/// The server answered BAD_REQUEST: it rejected the request.
class BadRequest : public MessagingError {
public:
    explicit BadRequest(const std::string& message) : MessagingError(message) {}
};

/// A reply of a type the caller did not expect.
class InvalidResponse : public MessagingError {
public:
    explicit InvalidResponse(const std::string& message) : MessagingError(message) {}
};

}  // namespace ipc_tools
