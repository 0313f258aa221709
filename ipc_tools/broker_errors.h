#pragma once

// The exceptions of the request broker. Each carries only its message text.

#include <stdexcept>
#include <string>

namespace ipc_tools {

/// No usable reply in time, a failed connection check, or CLIENT_NOT_RECOGNISED
/// (a server restart): the owner opens a new connection.
class TimeoutError : public std::runtime_error {
public:
    explicit TimeoutError(const std::string& message) : std::runtime_error(message) {}
};

/// A reply that cannot be read as a message.
class BadReply : public std::runtime_error {
public:
    explicit BadReply(const std::string& message) : std::runtime_error(message) {}
};

/// The server answered BAD_REQUEST: it rejected the request.
class BadRequest : public std::runtime_error {
public:
    explicit BadRequest(const std::string& message) : std::runtime_error(message) {}
};

/// A reply of a type the caller did not expect.
class InvalidResponse : public std::runtime_error {
public:
    explicit InvalidResponse(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace ipc_tools
