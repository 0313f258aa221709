#pragma once

/**
 * @file request_broker_adapter.h
 * @brief The engine's non-throwing wrapper of one request broker.
 *
 * Every request of a connection (handshake, read exchange, heartbeat,
 * disconnect) goes through one adapter. Each request operation returns true
 * when the broker call completed and false when the messaging layer reported
 * a failure; the reason is then in error_state() until the next operation:
 *
 * | exception caught          | code               | message                                           |
 * |---------------------------|--------------------|---------------------------------------------------|
 * | ipc_tools::MessagingError | by to_error_state() (messaging_error_state.h): `timed_out`, `bad_request`, `bad_reply`, `invalid_response` | what() |
 * | std::system_error         | `failed`           | "std::system_error[<category>:<value>] : " what() |
 * | zmq::error_t              | `failed`           | "zmq::error_t : " what()                          |
 *
 * `timed_out`, which also covers a CLIENT_NOT_RECOGNISED reply and an
 * unanswered first ping, is the code on which the engine reconnects. An
 * interrupted request is `timed_out` too; the engine, interrupted, then
 * makes no further attempt.
 *
 * Any other exception passes: nothing a server sends raises one, only the
 * platform does (std::bad_alloc when memory runs out). The worker thread
 * catches it and ends the connection with `failed`; the process goes on.
 *
 * Used by one thread at a time; it has no lock. The two request operations of
 * an open connection are virtual so that tests and fuzzers can answer them
 * from a script, without a socket (testing/scripted_adapter.h).
 */

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "common/synchronisation.h"
#include "common/trace.h"
#include "ipc_tools/message.h"
#include "ipc_tools/request_broker.h"
#include "trellan/client_status.h"

namespace trellan {

class RequestBrokerAdapter : private common::diagnostics::tracing::TraceDomain<RequestBrokerAdapter> {
public:
    /** A broker on a ZeroMQ context of its own, without a socket yet, that
     *  takes reply frames of at most @p max_reply_size bytes (see
     *  ipc_tools::RequestBroker::set_max_reply_size) and gives up once
     *  @p interruption, when given, is signalled (set_interruption there).
     *  @throws zmq::error_t when the context cannot be created. */
    explicit RequestBrokerAdapter(int64_t max_reply_size = ipc_tools::RequestBroker::ANY_REPLY_SIZE,
                                  std::shared_ptr<common::synchronisation::Flag> interruption = nullptr);

    virtual ~RequestBrokerAdapter();

    RequestBrokerAdapter(const RequestBrokerAdapter&) = delete;
    RequestBrokerAdapter& operator=(const RequestBrokerAdapter&) = delete;
    RequestBrokerAdapter(RequestBrokerAdapter&&) = delete;
    RequestBrokerAdapter& operator=(RequestBrokerAdapter&&) = delete;

    /** One request and its reply (see ipc_tools::RequestBroker::send_request). */
    bool send_request(ipc_tools::Message& request, ipc_tools::Message& reply);
    /** One request and its reply, running @p while_waiting (when set) while
     *  the request is on the wire. Exceptions of @p while_waiting other than
     *  those of the table above pass; the connection is then unusable. */
    virtual bool send_request(ipc_tools::Message& request, ipc_tools::Message& reply,
                              const std::function<void()>& while_waiting);
    /** A heartbeat ping when more than a second has passed since the last request. */
    virtual bool ping_server_if_quiet(const std::string& client_id);
    /** Fresh socket to @p address and a first heartbeat ping from client "0". */
    bool prepare_connection(const std::string& address, uint32_t timeout_ms);

    /** The outcome of the most recent operation. */
    const ErrorState& error_state() const;

    /** Runs @p operation, mapping the messaging layer's exceptions as in the
     *  table above; returns whether it completed. Other exceptions pass. */
    bool invoke(const std::function<void()>& operation);

private:
    ipc_tools::RequestBroker m_broker;
    ErrorState m_error_state;
};

}  // namespace trellan
