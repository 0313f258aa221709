#pragma once

// The command line of the trellan_test_server executable.
//
//   trellan_test_server --help
//   trellan_test_server [--endpoint ENDPOINT] [--lifetime SECONDS] [--rule RULE]...
//                       [--client-prefix PREFIX] [--unknown-clients accept|refuse]
//
// RULE is REQUEST_TYPE[*TIMES]=BEHAVIOUR, BEHAVIOUR one of normal, silent,
// forget_client, not_ready, loading, reply:REPLY_TYPE[:TEXT],
// base_mod_motif:LETTERS (a called read for a tag the client has in flight,
// whose base-modification context "_:XN...N:_:_" gives C a motif of LETTERS
// letters); for example "HEARTBEAT_PING*2=silent",
// "LOAD_CONFIG=reply:REQUEST_FAILED:no such file" or
// "GET_FIRST_CALLED_BLOCK*1=base_mod_motif:100000".

#include <cstdint>
#include <string>
#include <vector>

#include "testing/reply_rules.h"
#include "testing/test_basecall_server.h"

namespace test_server {

struct RuleSpec {
    ipc_tools::MessageType request = ipc_tools::MessageType::UNSET;
    Behaviour behaviour;
    uint32_t times = every_time;
};

struct CommandLine {
    ServerOptions options;
    std::vector<RuleSpec> rules;
    /// --help (or -h) was given: print the usage and start nothing.
    bool help = false;
};

/// @throws std::invalid_argument naming the argument that is wrong.
CommandLine parse_command_line(const std::vector<std::string>& arguments);

/// @throws std::invalid_argument naming what is wrong.
RuleSpec parse_rule(const std::string& text);

/// The usage text of the executable.
std::string usage();

}  // namespace test_server
