/*
 * Wraps one request broker so that its request operations return a flag instead of throwing. The
 * request operations here run through invoke, which clears the stored error state, runs the broker
 * call and, on a messaging, system or ZeroMQ exception, records a code and message and returns
 * false. The recorded state stays readable through error_state until the next operation resets it;
 * the constructor sets the reply-size limit and interruption flag once.
 */
#include "trellan/request_broker_adapter.h"

#include <system_error>

#include <zmq.hpp>

#include "ipc_tools/broker_errors.h"
#include "trellan/messaging_error_state.h"

namespace trellan {

RequestBrokerAdapter::RequestBrokerAdapter(int64_t max_reply_size,
                                           std::shared_ptr<common::synchronisation::Flag> interruption)
        : m_broker(ipc_tools::get_process_zmq_context()) {
    auto trace = create_trace("RequestBrokerAdapter");
    m_broker.set_max_reply_size(max_reply_size);
    m_broker.set_interruption(std::move(interruption));
}

RequestBrokerAdapter::~RequestBrokerAdapter() = default;

bool RequestBrokerAdapter::send_request(ipc_tools::Message& request, ipc_tools::Message& reply) {
    return send_request(request, reply, nullptr);
}

bool RequestBrokerAdapter::send_request(ipc_tools::Message& request, ipc_tools::Message& reply,
                                        const std::function<void()>& while_waiting) {
    return invoke([&] { m_broker.send_request(request, reply, while_waiting); });
}

bool RequestBrokerAdapter::ping_server_if_quiet(const std::string& client_id) {
    return invoke([this, &client_id] { m_broker.ping_server_if_quiet(client_id); });
}

bool RequestBrokerAdapter::prepare_connection(const std::string& address, uint32_t timeout_ms) {
    return invoke([this, address, &timeout_ms] { m_broker.prepare_connection(address, timeout_ms); });
}

const ErrorState& RequestBrokerAdapter::error_state() const {
    return m_error_state;
}

bool RequestBrokerAdapter::invoke(const std::function<void()>& operation) {
    // Cleared first so that a call that completes leaves no earlier failure in error_state.
    m_error_state = ErrorState{};
    try {
        operation();
        return true;
    } catch (const ipc_tools::MessagingError& e) {
        m_error_state = to_error_state(e);
    } catch (const std::system_error& e) {
        // For example, an error of category "generic" and value 11 gives
        // "std::system_error[generic:11] : " followed by what().
        m_error_state = {ConnectionError::failed, "std::system_error[" + std::string(e.code().category().name()) + ":" +
                                                          std::to_string(e.code().value()) + "] : " + e.what()};
    } catch (const zmq::error_t& e) {
        m_error_state = {ConnectionError::failed, "zmq::error_t : " + std::string(e.what())};
    }
    // Reached only on a caught failure; the lambda formats the state only if the trace is written.
    write_hftrace("invoke", [this] { return to_string(m_error_state); });
    return false;
}

}  // namespace trellan
