// The engine client's worker thread: handshake, read exchange and
// reconnection, and the exit sequence that every way out of it runs.

#include <exception>
#include <string>

#include <gsl/util>

#include "common/logger.h"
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

void Client::worker_loop(void (*thread_start_hook)()) {
    vorn::util::set_thread_name("client_worker");
    auto trace = create_trace("worker_loop");
    const std::shared_ptr<ReadBuffer> read_buffer = get_read_buffer();
    // Guards for a way out that skips the exit sequence below; they run in
    // reverse order: input closed first, then connect() released, then the
    // worker's end told to a join waiting for it.
    const auto release_connect = gsl::finally([this] {
        m_connect_latch.count_down();
        get_read_buffer()->set_no_more_data();
        m_worker_ended.signal();
    });
    const auto close_input = gsl::finally([&read_buffer] { read_buffer->set_no_more_data(); });

    ErrorState final_error;
    bool last_handshake_succeeded = false;
    // An exception leaving a thread function would end the process without
    // any of the exit steps, so every failure becomes the final error.
    try {
        if (thread_start_hook != nullptr) {
            thread_start_hook();
        }
        final_error = run_connections(*read_buffer, last_handshake_succeeded);
    } catch (const std::exception& failure) {
        final_error = ErrorState{ConnectionError::failed, std::string("Client worker failed: ") + failure.what()};
    } catch (...) {
        final_error = ErrorState{ConnectionError::failed, "Client worker failed with an unknown exception."};
    }

    m_accept_data = false;
    read_buffer->set_no_more_data();
    // No later worker will send these reads: they go back to the caller now,
    // before the final status is visible.
    m_reads_left_unfinished = !read_buffer->all_reads_processed();
    read_buffer->return_unfinished_reads();
    // The caller chose to give up: the failure that caused (an interrupted
    // request) is no error of the connection, and the server is not told.
    const bool given_up = is_interrupted();
    if (given_up) {
        trace.message("given up by the caller");
    } else if (final_error.code != ConnectionError::no_error) {
        // A failure before the first handshake began leaves the status
        // `disconnected`, from which `error` may not follow.
        if (m_client_connection_state.get_status() != ClientStatus::disconnected) {
            m_client_connection_state.set_error(final_error);
        }
        COMMON_LOG(common::logging::error) << "Connection error. " << to_string(final_error);
    }
    if (last_handshake_succeeded && final_error.code != ConnectionError::timed_out && !given_up) {
        m_connection_protocol->disconnect_from_server();
    }
    if (m_client_connection_state.get_status() != ClientStatus::error &&
        m_client_connection_state.get_status() != ClientStatus::disconnected) {
        m_client_connection_state.set_status(ClientStatus::disconnected);
    }
    trace.message(to_string(final_error));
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
