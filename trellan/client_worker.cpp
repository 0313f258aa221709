// The engine client's worker thread: handshake, read exchange and
// reconnection, and the exit sequence that every way out of it runs.

#include <exception>
#include <string>

#include "common/logger.h"
#include "common/thread_storage.h"
#include "trellan/client.h"
#include "trellan/read_processing_protocol.h"
#include "vorn/util/thread_naming.h"

namespace trellan {

std::chrono::system_clock::time_point calculate_reconnect_timeout_time(std::chrono::seconds limit) {
    const auto deadline = std::chrono::system_clock::now() + limit;
    common::diagnostics::tracing::TraceDomain<ReadProcessingProtocol>::write_trace(
            "calculate_reconnect_timeout_time",
            "retry until (ms): " +
                    std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(deadline.time_since_epoch())
                                           .count()));
    return deadline;
}

void Client::worker_loop(void (*thread_start_hook)()) noexcept {
    common::prepare_thread_storage();
    auto trace = create_trace("worker_loop");
    // An exception leaving a thread function ends the process, so every
    // failure of the work becomes the final error, and the way out below
    // cannot fail: what only tells of the failure (the log line, the notice
    // to the server) is left out when memory or the connection fails it.
    const std::shared_ptr<ReadBuffer> read_buffer = get_read_buffer();
    bool last_handshake_succeeded = false;
    ErrorState final_error = run_worker(thread_start_hook, *read_buffer, last_handshake_succeeded);

    m_accept_data = false;
    read_buffer->set_no_more_data();
    // No later worker will send these reads: they go back to the caller now,
    // before the final status is visible.
    m_reads_left_unfinished = !read_buffer->all_reads_processed();
    read_buffer->return_unfinished_reads();
    // The caller chose to give up: the failure that caused (an interrupted
    // request) is no error of the connection, and the server is not told.
    const bool given_up = is_interrupted();
    const ConnectionError code = final_error.code;
    // The final error as text, made only for a line that is written: once
    // stored (moved, so that storing allocates nothing), it is read back from
    // the connection state, where nothing changes it before the worker ends.
    bool stored = false;
    const auto final_error_text = [&] {
        return to_string(stored ? m_client_connection_state.get_error_state() : final_error);
    };
    if (given_up) {
        trace.message([] { return std::string("given up by the caller"); });
    } else if (code != ConnectionError::no_error) {
        // A failure before the first handshake began leaves the status
        // `disconnected`, from which `error` may not follow.
        if (m_client_connection_state.get_status() != ClientStatus::disconnected) {
            m_client_connection_state.set_error(std::move(final_error));
            stored = true;
        }
        try {
            COMMON_LOG(common::logging::error) << "Connection error. " << final_error_text();
        } catch (...) {
        }
    }
    if (last_handshake_succeeded && code != ConnectionError::timed_out && !given_up) {
        try {
            m_connection_protocol->disconnect_from_server();
        } catch (...) {
        }
    }
    if (m_client_connection_state.get_status() != ClientStatus::error &&
        m_client_connection_state.get_status() != ClientStatus::disconnected) {
        m_client_connection_state.set_status(ClientStatus::disconnected);
    }
    // One reference captured: the message function holds it without allocating.
    trace.message([&final_error_text] { return final_error_text(); });
    m_connect_latch.count_down();
    m_worker_ended.signal();
}

ErrorState Client::run_worker(void (*thread_start_hook)(), ReadBuffer& read_buffer,
                              bool& last_handshake_succeeded) noexcept {
    try {
        vorn::util::set_thread_name("client_worker");
        if (thread_start_hook != nullptr) {
            thread_start_hook();
        }
        return run_connections(read_buffer, last_handshake_succeeded);
    } catch (const std::exception& failure) {
        return worker_failure(failure.what());
    } catch (...) {
        return worker_failure(nullptr);
    }
}

ErrorState Client::worker_failure(const char* what) noexcept {
    try {
        return ErrorState{ConnectionError::failed, what != nullptr ? std::string("Client worker failed: ") + what
                                                                   : "Client worker failed with an unknown exception."};
    } catch (...) {
        // No memory even for the text: the one made in advance.
        return std::move(m_failure_without_memory);
    }
}

ErrorState Client::run_connections(ReadBuffer& read_buffer, bool& last_handshake_succeeded) {
    auto trace = create_trace("run_connections");
    ErrorState final_error;
    auto deadline = calculate_reconnect_timeout_time(m_reconnect_timeout);
    do {
        RequestBrokerAdapter* adapter =
                m_connection_protocol->establish_server_connection(m_connection_info, m_file_load_timeout_s);
        last_handshake_succeeded = adapter != nullptr;
        if (adapter == nullptr) {
            final_error = m_connection_protocol->error_state();
            continue;
        }
        const ipc_tools::ConnectedInfo connected = m_connection_protocol->get_connected_info();
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_connected_info = connected;
        }
        read_buffer.set_connection_id(connected.client_uid);
        m_read_processing_protocol->set_connection_id(connected.client_uid);
        trace.message("connected");
        trace.message("server version: " + connected.server_version);
        trace.message("server minimap version: " + connected.minimap_version);
        m_connect_latch.count_down();

        final_error = m_read_processing_protocol->process_reads(&read_buffer, adapter);
        trace.message(to_string(final_error));
        deadline = calculate_reconnect_timeout_time(m_reconnect_timeout);
    } while (final_error.code == ConnectionError::timed_out && std::chrono::system_clock::now() < deadline &&
             !is_interrupted());
    return final_error;
}

}  // namespace trellan
