// The engine client's caller-side operations: construction, connect, passing
// and collecting reads, finishing and the internal-state report. The worker
// thread itself is in client_worker.cpp.

#include "trellan/client.h"

#include <chrono>
#include <string>
#include <utility>

#include "common/contract.h"
#include "trellan/connection_protocol.h"
#include "trellan/read_processing_protocol.h"
#include "trellan/reply_size_limit.h"

namespace trellan {

Client::Client(uint64_t block_size, uint64_t max_input_queue_size, uint64_t max_read_failures, bool enable_moves,
               void (*thread_start_hook)())
        : m_connection_protocol(std::make_shared<ConnectionProtocol>(m_client_connection_state,
                                                                     max_reply_size(block_size), m_interruption)),
          m_read_buffer(std::make_shared<ReadBuffer>()),
          m_read_processing_protocol(std::make_shared<ReadProcessingProtocol>()),
          m_thread_start_hook(thread_start_hook), m_max_input_queue_size(max_input_queue_size),
          m_block_size(block_size), m_max_read_failures(max_read_failures) {
    auto trace = create_trace("Client");
    m_read_processing_protocol->set_enable_moves(enable_moves);
}

Client::~Client() {
    auto trace = create_trace("~Client");
    join_worker_thread();
}

void Client::set_reconnect_timeout(std::chrono::seconds limit) {
    write_trace("set_reconnect_timeout", std::to_string(limit.count()));
    m_reconnect_timeout = limit;
}

ClientConnectionState& Client::get_connection_state() {
    return m_client_connection_state;
}

const ClientConnectionState& Client::get_connection_state() const {
    return m_client_connection_state;
}

void Client::connect(const std::string& address, uint32_t query_timeout_ms, uint32_t load_timeout_s,
                     ipc_tools::ConnectionInfo info, const InterruptionCheck& check) {
    auto trace = create_trace("connect");
    {
        std::lock_guard<std::mutex> lock(m_worker_mutex);
        CONTRACT_CHECK(!m_connect_called, "An engine client connects only once.");
        m_connect_called = true;
        if (m_worker_state != WorkerState::not_started) {
            trace.message("stopped before connect");
            return;
        }
        m_connection_info = std::move(info);
        m_file_load_timeout_s = load_timeout_s;
        m_connection_protocol->set_connection_params(address, query_timeout_ms);
        start_worker_thread();
    }
    if (!check) {
        m_connect_latch.wait();
        return;
    }
    if (!wait_unless_interrupted([this](std::chrono::milliseconds limit) { return m_connect_latch.wait_for(limit); },
                                 check)) {
        interrupt();
        join_worker_thread();
        end_given_up_connection();
    }
}

PassReadResult Client::pass_read(interfaces::ReadHolder& read, uint64_t wait_ms, std::string* refusal,
                                 const InterruptionCheck& check) {
    auto trace = create_hftrace("pass_read");
    if (!is_accepting_reads()) {
        return PassReadResult::not_accepting_reads;
    }
    return to_pass_read_result(get_read_buffer()->queue_read(read, wait_ms, refusal, check));
}

PassReadResult Client::pass_reads(interfaces::ReadList& reads, uint64_t wait_ms, std::string* refusal,
                                  const InterruptionCheck& check) {
    auto trace = create_hftrace("pass_reads");
    if (!is_accepting_reads()) {
        return PassReadResult::not_accepting_reads;
    }
    return to_pass_read_result(get_read_buffer()->queue_reads(reads, wait_ms, refusal, check));
}

void Client::get_completed_reads(interfaces::ReadList& out, interfaces::ReadPriority /*priority*/) {
    get_read_buffer()->get_reads_out(out);
}

uint64_t Client::num_completed_reads() const {
    return get_read_buffer()->num_reads_out();
}

void Client::set_no_more_data() {
    auto trace = create_trace("set_no_more_data");
    m_read_processing_protocol->set_no_more_data();
}

bool Client::finish_by(uint64_t limit_s, const InterruptionCheck& check) {
    auto trace = create_trace("finish_by");
    set_no_more_data();
    m_accept_data = false;
    const std::shared_ptr<ReadBuffer> read_buffer = get_read_buffer();
    // A read that passed the accept check just before is now either queued,
    // and so waited for below, or refused and still with its caller.
    read_buffer->set_no_more_data();

    // A limit beyond what the count of polls can reach is no limit.
    constexpr uint64_t polls_per_second = std::chrono::seconds(1) / INTERRUPTION_CHECK_INTERVAL;
    const uint64_t max_polls = limit_s > UINT64_MAX / polls_per_second ? UINT64_MAX : polls_per_second * limit_s;
    uint64_t polls = 0;
    while (!read_buffer->all_reads_processed()) {
        const ClientStatus status = m_client_connection_state.get_status();
        if (status == ClientStatus::disconnected || status == ClientStatus::error) {
            break;
        }
        if (check && check()) {
            interrupt();
            break;
        }
        std::this_thread::sleep_for(INTERRUPTION_CHECK_INTERVAL);
        ++polls;
        if (limit_s != 0 && polls > max_polls) {
            break;
        }
    }
    join_worker_thread(check);
    if (is_interrupted()) {
        end_given_up_connection();
    }
    return read_buffer->all_reads_processed() && !m_reads_left_unfinished;
}

void Client::disconnect(const InterruptionCheck& check) {
    auto trace = create_trace("disconnect");
    join_worker_thread(check);
    m_client_connection_state.set_status_if(ClientStatus::error, ClientStatus::disconnected);
}

void Client::interrupt() {
    auto trace = create_trace("interrupt");
    m_interruption->signal();
    // A running exchange ends at its next pass, its request on the wire sooner.
    m_read_processing_protocol->stop();
}

interfaces::ConfigDetails Client::get_basecalling_config() const {
    return m_connection_protocol->get_config_details();
}

std::string Client::get_alignment_sam_header() const {
    return m_connection_protocol->get_alignment_file_header();
}

ipc_tools::ConnectedInfo Client::get_connected_info() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_connected_info;
}

void Client::report_state(common::diagnostics::state::StateLogger& logger) const {
    logger.log("m_client_connection_state", to_string(m_client_connection_state.get_status()));
    logger.log("m_accept_data", m_accept_data.load());
    logger.log("m_max_read_failures", static_cast<unsigned long>(m_max_read_failures));
    const auto section = logger.create_child_section("ReadBuffer");
    get_read_buffer()->report_state(logger);
}

bool Client::connection_status_is_active() const {
    const ClientStatus status = m_client_connection_state.get_status();
    return status != ClientStatus::disconnected && status != ClientStatus::error;
}

std::shared_ptr<ReadBuffer> Client::get_read_buffer() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_read_buffer;
}

std::shared_ptr<const ReadBuffer> Client::get_read_buffer() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_read_buffer;
}

void Client::set_connection_protocol(std::shared_ptr<AbstractConnectionProtocol> protocol) {
    m_connection_protocol = std::move(protocol);
}

void Client::set_read_processing_protocol(std::shared_ptr<AbstractReadProcessingProtocol> protocol) {
    m_read_processing_protocol = std::move(protocol);
}

std::shared_ptr<ReadBuffer> Client::create_read_buffer() {
    auto read_buffer = std::make_shared<ReadBuffer>();
    read_buffer->set_block_size(m_block_size);
    read_buffer->set_max_input_queue_size(m_max_input_queue_size);
    read_buffer->set_max_read_failures(m_max_read_failures);
    std::shared_ptr<ReadBuffer> replaced;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        replaced = std::exchange(m_read_buffer, read_buffer);
    }
    // The buffer made by the constructor is released here, outside the mutex;
    // nothing was ever accepted into it.
    return read_buffer;
}

void Client::start_worker_thread() {
    auto trace = create_trace("start_worker_thread");
    const std::shared_ptr<ReadBuffer> read_buffer = create_read_buffer();
    // Open before the worker runs: it closes input on its way out, which may
    // come before this thread would get to open it.
    m_accept_data = true;
    try {
        m_worker_thread = std::make_unique<std::thread>(&Client::worker_loop, this, m_thread_start_hook);
    } catch (...) {
        // No worker will send, or hand back, what a pass took meanwhile.
        m_accept_data = false;
        read_buffer->set_no_more_data();
        read_buffer->return_unfinished_reads();
        throw;
    }
    m_worker_state = WorkerState::running;
}

void Client::join_worker_thread(const InterruptionCheck& check) {
    auto trace = create_trace("join_worker_thread");
    std::unique_lock<std::mutex> lock(m_worker_mutex);
    // Under the mutex, so that no worker starts between the stop and the join.
    m_accept_data = false;
    get_read_buffer()->set_no_more_data();
    m_read_processing_protocol->stop();
    if (check && m_worker_state != WorkerState::not_started && !is_interrupted()) {
        // A worker has started and will end; waited for without the lock, so
        // that the check may call back into this client.
        lock.unlock();
        if (!wait_unless_interrupted([this](std::chrono::milliseconds limit) { return m_worker_ended.wait_for(limit); },
                                     check)) {
            interrupt();
        }
        lock.lock();
    }
    switch (m_worker_state) {
        case WorkerState::not_started:
            m_worker_state = WorkerState::joined;
            return;
        case WorkerState::running: {
            m_worker_state = WorkerState::joining;
            const std::unique_ptr<std::thread> worker = std::move(m_worker_thread);
            // Others stopping meanwhile wait for this join instead of joining
            // the same thread a second time.
            lock.unlock();
            worker->join();
            lock.lock();
            m_worker_state = WorkerState::joined;
            lock.unlock();
            m_worker_joined.notify_all();
            return;
        }
        case WorkerState::joining:
            m_worker_joined.wait(lock, [this] { return m_worker_state == WorkerState::joined; });
            return;
        case WorkerState::joined:
            return;
    }
}

PassReadResult Client::to_pass_read_result(QueueReadResult result) const {
    switch (result) {
        case QueueReadResult::taken:
            return PassReadResult::success;
        case QueueReadResult::duplicate_read_tag:
        case QueueReadResult::unsendable_read:
            return PassReadResult::bad_read;
        case QueueReadResult::input_closed:
            return PassReadResult::not_accepting_reads;
        case QueueReadResult::no_room:
            break;
    }
    return is_accepting_reads() ? PassReadResult::queue_full : PassReadResult::not_accepting_reads;
}

void Client::end_given_up_connection() {
    // The worker may have failed in the instant before it was interrupted,
    // while the caller's check was being asked: the caller gave the connection
    // up all the same, and a connection given up ends `disconnected`.
    m_client_connection_state.set_status_if(ClientStatus::error, ClientStatus::disconnected);
}

bool Client::is_interrupted() const {
    return m_interruption->is_signalled();
}

bool Client::is_accepting_reads() const {
    return m_accept_data && m_client_connection_state.get_status() != ClientStatus::error;
}

}  // namespace trellan
