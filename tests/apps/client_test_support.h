#pragma once

// Helpers of the client tests: complete reads and lists of them, an address
// where no server listens, waiting for a condition, the read tags of
// collected reads and a recording change handler.

#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>

#include "apps/read.h"
#include "apps/trellan.h"

namespace client_test {

/// A read holding everything the server needs: @p samples int16 samples,
/// "read_id" "read-<tag>" and the float, uint64 and string values of the
/// required keys.
inline apps::Read raw_read(uint64_t read_tag, size_t samples) {
    apps::Read read;
    read.set_read_tag(read_tag);
    auto& metadata = read.get_metadata();
    metadata.insert("read_id", "read-" + std::to_string(read_tag));
    metadata.insert("daq_offset", 4.5f);
    metadata.insert("daq_scaling", 0.25f);
    metadata.insert("sampling_rate", 4000.0f);
    metadata.insert("start_time", uint64_t{123456});
    std::vector<int16_t> values(samples);
    for (size_t i = 0; i < samples; ++i) {
        values[i] = static_cast<int16_t>(i);
    }
    vorn::data_wrappers::v2::DataSetData raw_data;
    raw_data.own(std::move(values));
    read.get_datasets().emplace(dataset::raw_data, std::move(raw_data));
    return read;
}

/// raw_read() of each of @p tags, in order.
inline std::vector<apps::Read> reads_with_tags(const std::vector<uint64_t>& tags, size_t samples = 1000) {
    std::vector<apps::Read> reads;
    for (const auto tag : tags) {
        reads.push_back(raw_read(tag, samples));
    }
    return reads;
}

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

/// Polls @p condition every millisecond; false when @p timeout passes first.
inline bool wait_until(const std::function<bool()>& condition,
                       std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

/// The read tags of @p reads, in order (a sub-read as "<tag>.<sub tag>").
inline std::vector<std::string> tags_of(const std::vector<apps::Read>& reads) {
    std::vector<std::string> tags;
    for (const auto& read : reads) {
        tags.push_back(std::to_string(read.get_read_tag()) +
                       (read.get_sub_tag() != 0 ? "." + std::to_string(read.get_sub_tag()) : std::string()));
    }
    return tags;
}

/// The status changes a client's handler received, as "previous>next error-text",
/// and the name of the thread that ran each.
class RecordedChanges {
public:
    apps::Trellan::StateChangeHandler handler() {
        return [this](apps::ConnectionStatus previous, apps::ConnectionStatus next, std::string error) {
            char thread_name[16] = {};
            pthread_getname_np(pthread_self(), thread_name, sizeof(thread_name));
            std::lock_guard<std::mutex> lock(m_mutex);
            m_changes.push_back(apps::to_string(previous) + ">" + apps::to_string(next) + " " + error);
            m_threads.emplace_back(thread_name);
        };
    }
    std::vector<std::string> changes() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_changes;
    }
    std::vector<std::string> threads() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_threads;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_changes;
    std::vector<std::string> m_threads;
};

}  // namespace client_test
