#pragma once

// A broker adapter that answers requests from a script instead of a server,
// without a socket or a thread: for the tests and fuzzers of what the engine
// makes of a server's replies, where a real peer would add nothing but time.

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ipc_tools/message.h"
#include "testing/recorded_request.h"
#include "trellan/request_broker_adapter.h"

namespace testkit {

class ScriptedAdapter : public trellan::RequestBrokerAdapter {
public:
    /// Answers the next request with the reply frame @p frame, read as the
    /// broker reads a received frame (so an unreadable one is `bad_reply`).
    void add_reply(std::vector<uint8_t> frame);
    /// Answers the next request with @p reply.
    void add_reply(ipc_tools::Message reply);
    /// Leaves the next request unanswered: it fails with `timed_out`, as
    /// when the server stays silent. So does every request once the script
    /// has run out.
    void add_silence();
    /// Heartbeats are always answered; but once @p condition holds, the
    /// heartbeat check at the start of each pass of the read exchange fails
    /// with `timed_out`, which ends the exchange.
    void end_exchange_when(std::function<bool()> condition);

    /// The requests sent so far, in order (heartbeat pings are not requests here).
    const std::vector<test_server::RecordedRequest>& requests() const;
    /// Those of type @p type.
    std::vector<test_server::RecordedRequest> requests(ipc_tools::MessageType type) const;

    using trellan::RequestBrokerAdapter::send_request;
    bool send_request(ipc_tools::Message& request, ipc_tools::Message& reply,
                      const std::function<void()>& while_waiting) override;
    bool ping_server_if_quiet(const std::string& client_id) noexcept override;

private:
    std::deque<std::optional<std::vector<uint8_t>>> m_script;
    std::function<bool()> m_end_condition;
    std::vector<test_server::RecordedRequest> m_requests;
};

}  // namespace testkit
