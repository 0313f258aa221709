#pragma once

// An address where no server listens, for the client tests.

#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>
#include <string>

#include <arpa/inet.h>
#include <netinet/in.h>

namespace client_test {

/// "127.0.0.1:<port>" of a loopback port on which nothing listens (it was
/// free a moment ago).
inline std::string dead_address() {
    const int socket_fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t length = sizeof(address);
    if (socket_fd < 0 || ::bind(socket_fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        ::getsockname(socket_fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        throw std::runtime_error("no free loopback port");
    }
    ::close(socket_fd);
    return "127.0.0.1:" + std::to_string(ntohs(address.sin_port));
}

}  // namespace client_test
