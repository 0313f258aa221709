#pragma once

// The test basecall server's own answers, used unless a rule says otherwise.

#include "ipc_tools/message.h"

namespace test_server {

/// The normal reply to @p request: HEARTBEAT_ECHO to a ping; BAD_REQUEST
/// naming the request for anything the server cannot serve.
ipc_tools::Message normal_reply(const ipc_tools::Message& request);

}  // namespace test_server
