/*
 * A broker adapter answered from a FIFO script rather than a socket. `add_reply` and `add_silence`
 * append one entry per expected request. `send_request` records the request, takes the next entry,
 * and either parses the entry's bytes as the broker parses a received frame or throws a timeout.
 * Both overrides run their work through the base class's `invoke`, which produces their bool
 * result. `ping_server_if_quiet` succeeds until the condition set by `end_exchange_when` holds.
 */
#include "testing/scripted_adapter.h"

#include <utility>

#include <zmq.hpp>

#include "ipc_tools/broker_errors.h"
#include "ipc_tools/request_broker.h"
#include "testing/called_blocks.h"

namespace testkit {

void ScriptedAdapter::add_reply(std::vector<uint8_t> frame) {
    m_script.emplace_back(std::move(frame));
}

void ScriptedAdapter::add_reply(ipc_tools::Message reply) {
    // The message is turned into bytes here, so scripted messages and raw frames both go through
    // the same `read_reply` parsing.
    add_reply(frame_bytes(std::move(reply)));
}

void ScriptedAdapter::add_silence() {
    m_script.emplace_back(std::nullopt);
}

void ScriptedAdapter::end_exchange_when(std::function<bool()> condition) {
    m_end_condition = std::move(condition);
}

const std::vector<test_server::RecordedRequest>& ScriptedAdapter::requests() const {
    return m_requests;
}

std::vector<test_server::RecordedRequest> ScriptedAdapter::requests(ipc_tools::MessageType type) const {
    std::vector<test_server::RecordedRequest> matching;
    for (const auto& request : m_requests) {
        if (request.type == type) {
            matching.push_back(request);
        }
    }
    return matching;
}

bool ScriptedAdapter::send_request(ipc_tools::Message& request, ipc_tools::Message& reply,
                                   const std::function<void()>& while_waiting) {
    return invoke([&] {
        const std::string request_name = ipc_tools::message_type_as_string(request.get_type());
        // Recorded before anything can fail, so a request that then times out still appears in
        // `requests()`.
        m_requests.push_back(test_server::record_request(request));
        // Sending consumes the request.
        request = ipc_tools::Message();
        if (while_waiting) {
            while_waiting();
        }
        std::optional<std::vector<uint8_t>> frame;
        // An exhausted script leaves `frame` empty, so the request is handled exactly like a
        // scripted silence.
        if (!m_script.empty()) {
            frame = std::move(m_script.front());
            m_script.pop_front();
        }
        if (!frame) {
            throw ipc_tools::TimeoutError("Timeout waiting for reply to request: " + request_name);
        }
        // `read_reply` is the broker's own frame reader, so an unreadable scripted frame fails as
        // it would from a real server.
        ipc_tools::RequestBroker::read_reply(request_name, zmq::message_t(frame->data(), frame->size()), reply);
    });
}

bool ScriptedAdapter::ping_server_if_quiet(const std::string& /*client_id*/) noexcept {
    return invoke([this] {
        // With no end condition set, every heartbeat succeeds.
        if (m_end_condition && m_end_condition()) {
            throw ipc_tools::TimeoutError("Timeout waiting for reply to request: HEARTBEAT_PING");
        }
    });
}

}  // namespace testkit
