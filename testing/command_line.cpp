/*
 * Turns the arguments of trellan_test_server into ServerOptions and a list of RuleSpecs.
 * parse_command_line reads options in pairs, where each option consumes the argument after it.
 * Each --rule goes through parse_rule, which splits REQUEST_TYPE[*TIMES]=BEHAVIOUR and passes the
 * right-hand side to parse_behaviour. That function maps the fixed names onto Behaviour factories,
 * or builds reply and base-modification behaviours. Message types are found by their printed
 * names, and every malformed piece throws std::invalid_argument with the offending text.
 */
#include "testing/command_line.h"

#include <stdexcept>

#include "testing/called_replies.h"

namespace test_server {

using ipc_tools::MessageType;

namespace {

// Tries every value from 0 up to message_type_count - 1 and compares its printed name exactly, so
// the match is case-sensitive.
MessageType message_type_named(const std::string& name) {
    for (uint32_t value = 0; value < ipc_tools::message_type_count; ++value) {
        const auto type = static_cast<MessageType>(value);
        if (ipc_tools::message_type_as_string(type) == name) {
            return type;
        }
    }
    throw std::invalid_argument("Unknown message type: '" + name + "'");
}

uint32_t parse_count(const std::string& text, const std::string& what) {
    // Only plain decimal digits count, so "", "-1" and "+5" are rejected, and so is "4294967296"
    // for being ten digits long.
    const bool digits_only = !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
    // The limit of nine digits keeps the value below 10^9, so stoul cannot overflow and the value
    // fits uint32_t; "0" passes, and callers reject it where it makes no sense.
    if (!digits_only || text.size() > 9) {
        throw std::invalid_argument("Invalid " + what + ": '" + text + "'");
    }
    return static_cast<uint32_t>(std::stoul(text));
}

Behaviour parse_behaviour(const std::string& text) {
    if (text == "normal") {
        return Behaviour::normal();
    }
    if (text == "silent") {
        return Behaviour::silent();
    }
    if (text == "forget_client") {
        return Behaviour::forget_client();
    }
    if (text == "not_ready") {
        return Behaviour::not_ready();
    }
    if (text == "loading") {
        return Behaviour::loading();
    }
    const std::string base_mod_prefix = "base_mod_motif:";
    if (text.compare(0, base_mod_prefix.size(), base_mod_prefix) == 0) {
        const uint32_t letters = parse_count(text.substr(base_mod_prefix.size()), "motif length");
        // Zero is rejected because letters - 1 below would wrap around to a huge repeat count.
        if (letters == 0) {
            throw std::invalid_argument("A motif has at least one letter: '" + text + "'");
        }
        // C's motif: the modified base and N for every further letter.
        const std::string context = "_:X" + std::string(letters - 1, 'N') + ":_:_";
        // The context is captured by value, and each forged read is built later for whichever tag
        // the behaviour is given.
        return Behaviour::forge_read([context](uint32_t read_tag) { return base_mod_read_frame(read_tag, context); });
    }
    const std::string reply_prefix = "reply:";
    if (text.compare(0, reply_prefix.size(), reply_prefix) == 0) {
        const std::string reply = text.substr(reply_prefix.size());
        // Only the first colon splits, so TEXT may hold more colons. Without a colon, substr(0,
        // npos) takes the whole string as the type, and the text is left empty.
        const auto colon = reply.find(':');
        const MessageType type = message_type_named(reply.substr(0, colon));
        const std::string reply_text = colon == std::string::npos ? std::string() : reply.substr(colon + 1);
        try {
            return Behaviour::reply(type, reply_text);
        } catch (const std::runtime_error&) {
            throw std::invalid_argument("Not a simple reply type: '" + reply.substr(0, colon) + "'");
        }
    }
    throw std::invalid_argument("Unknown behaviour: '" + text + "'");
}

}  // namespace

RuleSpec parse_rule(const std::string& text) {
    // The first '=' splits the rule, so a behaviour's reply text may itself contain '='.
    const auto equals = text.find('=');
    if (equals == std::string::npos) {
        throw std::invalid_argument("A rule needs REQUEST_TYPE[*TIMES]=BEHAVIOUR: '" + text + "'");
    }
    const std::string selector = text.substr(0, equals);
    const auto star = selector.find('*');

    RuleSpec rule;
    rule.request = message_type_named(selector.substr(0, star));
    // Without '*', times keeps its default of every_time.
    if (star != std::string::npos) {
        rule.times = parse_count(selector.substr(star + 1), "rule count");
        if (rule.times == 0) {
            throw std::invalid_argument("A rule must apply at least once: '" + text + "'");
        }
    }
    rule.behaviour = parse_behaviour(text.substr(equals + 1));
    return rule;
}

CommandLine parse_command_line(const std::vector<std::string>& arguments) {
    CommandLine command_line;
    // Nobody reads the records of a server run from the command line.
    command_line.options.record_requests = false;
    for (size_t index = 0; index < arguments.size(); ++index) {
        const std::string& option = arguments[index];
        // Help stops parsing at once, so anything after it is never checked.
        if (option == "--help" || option == "-h") {
            command_line.help = true;
            return command_line;
        }
        // Every other option needs a value, and this check comes before the option's name is
        // recognised. An unknown option given last therefore reports a missing value, not an
        // unknown option.
        if (index + 1 >= arguments.size()) {
            throw std::invalid_argument("Missing value after '" + option + "'");
        }
        // The pre-increment consumes the value, so the loop's own increment moves on to the next
        // option.
        const std::string& value = arguments[++index];
        if (option == "--endpoint") {
            command_line.options.endpoint = value;
        } else if (option == "--lifetime") {
            // Any count of seconds up to nine digits is accepted, including 0.
            command_line.options.lifetime = std::chrono::seconds(parse_count(value, "lifetime"));
        } else if (option == "--rule") {
            // Rules keep their command-line order.
            command_line.rules.push_back(parse_rule(value));
        } else if (option == "--client-prefix") {
            command_line.options.client_id_prefix = value;
        } else if (option == "--unknown-clients") {
            if (value != "accept" && value != "refuse") {
                throw std::invalid_argument("--unknown-clients takes accept or refuse: '" + value + "'");
            }
            command_line.options.refuse_unknown_clients = value == "refuse";
        } else {
            throw std::invalid_argument("Unknown option '" + option + "'");
        }
    }
    return command_line;
}

// Lists exactly the options that parse_command_line accepts.
std::string usage() {
    return "usage: trellan_test_server --help\n"
           "       trellan_test_server [--endpoint ENDPOINT] [--lifetime SECONDS] [--rule RULE]...\n"
           "                           [--client-prefix PREFIX] [--unknown-clients accept|refuse]\n"
           "  ENDPOINT  tcp://127.0.0.1:* (default, a free port) or ipc://<path>\n"
           "  SECONDS   the server stops by itself after this long (default 60)\n"
           "  RULE      REQUEST_TYPE[*TIMES]=BEHAVIOUR, BEHAVIOUR one of normal, silent,\n"
           "            forget_client, not_ready, loading, reply:REPLY_TYPE[:TEXT],\n"
           "            base_mod_motif:LETTERS (GET_FIRST_CALLED_BLOCK: a called read of a tag\n"
           "            the client has in flight whose base-modification context gives C a\n"
           "            motif of LETTERS letters)\n"
           "  PREFIX    client identifiers are PREFIX1, PREFIX2, ... (default client-);\n"
           "            a server restarted in place of another should take a new one\n"
           "  refuse    answer CLIENT_NOT_RECOGNISED to the reads of clients that never\n"
           "            registered here, as a restarted server does (default accept)\n"
           "Prints the server address a client connects to on the first line of standard output.\n";
}

}  // namespace test_server
