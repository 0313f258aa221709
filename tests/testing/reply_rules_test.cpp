/*
 * Tests the test server's reply rules. ReplyRules queues behaviours per request type, each for a
 * given count, and answers normally once they are used up or when a type has no rule. parse_rule
 * turns text of the form TYPE, optional *count, =behaviour and optional arguments into a request,
 * a count and a behaviour, and refuses bad text with invalid_argument. parse_command_line reads
 * the server's options and repeated --rule flags, and fills in defaults when they are absent.
 */
#include "testing/reply_rules.h"

#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

#include "ipc_tools/message.h"
#include "testing/command_line.h"

namespace {

using ipc_tools::MessageType;
using test_server::BehaviourKind;
using test_server::ReplyRules;

// Rules for one type apply in the order they were added: two silent replies, one not_ready, then
// normal. A rule added with no count applies every time, and a type with no rule gets normal.
TEST(ReplyRules, RulesForOneTypeQueueUpByCount) {
    ReplyRules rules;
    rules.add(MessageType::HEARTBEAT_PING, test_server::Behaviour::silent(), 2);
    rules.add(MessageType::HEARTBEAT_PING, test_server::Behaviour::not_ready(), 1);
    rules.add(MessageType::LOAD_CONFIG, test_server::Behaviour::loading());

    EXPECT_EQ(rules.next(MessageType::HEARTBEAT_PING).kind, BehaviourKind::silent);
    EXPECT_EQ(rules.next(MessageType::HEARTBEAT_PING).kind, BehaviourKind::silent);
    const auto third = rules.next(MessageType::HEARTBEAT_PING);
    EXPECT_EQ(third.kind, BehaviourKind::reply);
    EXPECT_EQ(third.reply_type, MessageType::NOT_READY);
    EXPECT_EQ(rules.next(MessageType::HEARTBEAT_PING).kind, BehaviourKind::normal);

    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(rules.next(MessageType::LOAD_CONFIG).reply_type, MessageType::LOADING);
    }
    EXPECT_EQ(rules.next(MessageType::GET_CONFIGS).kind, BehaviourKind::normal);
}

TEST(ReplyRules, RefusesRulesThatCannotApply) {
    ReplyRules rules;
    // A count of 0 is refused, and a reply behaviour with RETURN_CONFIGS is refused when it is
    // built.
    EXPECT_THROW(rules.add(MessageType::LOAD_CONFIG, test_server::Behaviour::silent(), 0), std::invalid_argument);
    EXPECT_THROW(test_server::Behaviour::reply(MessageType::RETURN_CONFIGS), std::runtime_error);
}

TEST(RuleText, ParsesTypeCountAndBehaviour) {
    struct Case {
        const char* text;
        MessageType request;
        uint32_t times;
        BehaviourKind kind;
        MessageType reply_type;
        const char* reply_text;
    };
    // With no *count the rule applies every_time. loading and not_ready are short forms of reply
    // with LOADING and NOT_READY. Reply text after the type keeps its own colons, as in "no such
    // file: /x".
    const Case cases[] = {
            {"HEARTBEAT_PING*2=silent", MessageType::HEARTBEAT_PING, 2, BehaviourKind::silent, MessageType::UNSET, ""},
            {"LOAD_CONFIG=normal", MessageType::LOAD_CONFIG, test_server::every_time, BehaviourKind::normal,
             MessageType::UNSET, ""},
            {"GET_CONFIGS*1=forget_client", MessageType::GET_CONFIGS, 1, BehaviourKind::forget_client,
             MessageType::UNSET, ""},
            {"LOAD_BED=loading", MessageType::LOAD_BED, test_server::every_time, BehaviourKind::reply,
             MessageType::LOADING, ""},
            {"LOAD_INDEX=not_ready", MessageType::LOAD_INDEX, test_server::every_time, BehaviourKind::reply,
             MessageType::NOT_READY, ""},
            {"LOAD_INDEX*3=reply:REQUEST_FAILED:no such file: /x", MessageType::LOAD_INDEX, 3, BehaviourKind::reply,
             MessageType::REQUEST_FAILED, "no such file: /x"},
            {"QUERY=reply:RESPONSE", MessageType::QUERY, test_server::every_time, BehaviourKind::reply,
             MessageType::RESPONSE, ""},
    };
    for (const auto& c : cases) {
        const auto rule = test_server::parse_rule(c.text);
        EXPECT_EQ(rule.request, c.request) << c.text;
        EXPECT_EQ(rule.times, c.times) << c.text;
        EXPECT_EQ(rule.behaviour.kind, c.kind) << c.text;
        EXPECT_EQ(rule.behaviour.reply_type, c.reply_type) << c.text;
        EXPECT_EQ(rule.behaviour.text, c.reply_text) << c.text;
    }
}

TEST(RuleText, RefusesMalformedRules) {
    // These cover: no behaviour, an unknown type, a count of zero, an empty count, a count that is
    // not a number or is too large, an unknown behaviour, a reply type that is not allowed, an
    // empty reply type and an empty request type.
    for (const char* text : {"LOAD_CONFIG", "PING=silent", "LOAD_CONFIG*0=silent", "LOAD_CONFIG*=silent",
                             "LOAD_CONFIG*x=silent", "LOAD_CONFIG*99999999999=silent", "LOAD_CONFIG=shout",
                             "LOAD_CONFIG=reply:RETURN_CONFIGS", "LOAD_CONFIG=reply:", "=silent"}) {
        EXPECT_THROW(test_server::parse_rule(text), std::invalid_argument) << text;
    }
}

TEST(RuleText, BaseModMotifForgesACalledReadWithThatMotif) {
    const auto rule = test_server::parse_rule("GET_FIRST_CALLED_BLOCK*1=base_mod_motif:3");
    EXPECT_EQ(rule.request, MessageType::GET_FIRST_CALLED_BLOCK);
    EXPECT_EQ(rule.times, 1u);
    ASSERT_EQ(rule.behaviour.kind, BehaviourKind::forge_read);

    // Builds the full forged frame for read tag 9, which is then parsed like a server reply.
    const std::vector<uint8_t> frame = rule.behaviour.frame_for_read(9);
    const ipc_tools::Message reply(zmq::message_t(frame.data(), frame.size()));
    ASSERT_EQ(reply.get_type(), MessageType::RETURN_FIRST_CALLED_BLOCK);
    const auto* block = reply.get_message_data()->content_as_ReadBlockData();
    EXPECT_EQ(block->read_tag(), 9u);
    // The motif number in the rule decides the context string the forged block carries.
    EXPECT_EQ(block->called_block()->base_mod()->base_mod_context()->str(), "_:XNN:_:_");

    // A motif of 0, an empty motif and one that is not a number are all refused.
    for (const char* text : {"GET_FIRST_CALLED_BLOCK=base_mod_motif:0",
                             "GET_FIRST_CALLED_BLOCK=base_mod_motif:", "GET_FIRST_CALLED_BLOCK=base_mod_motif:x"}) {
        EXPECT_THROW(test_server::parse_rule(text), std::invalid_argument) << text;
    }
}

TEST(CommandLine, ReadsOptionsAndRules) {
    const auto command_line = test_server::parse_command_line(
            {"--endpoint", "ipc:///tmp/server", "--lifetime", "5", "--rule", "LOAD_CONFIG=silent", "--rule",
             "LOAD_BED=loading", "--client-prefix", "g2-client-", "--unknown-clients", "refuse"});
    EXPECT_EQ(command_line.options.endpoint, "ipc:///tmp/server");
    EXPECT_EQ(command_line.options.lifetime, std::chrono::seconds(5));
    // Requests are not recorded unless asked for.
    EXPECT_FALSE(command_line.options.record_requests);
    ASSERT_EQ(command_line.rules.size(), 2u);
    EXPECT_EQ(command_line.rules[1].request, MessageType::LOAD_BED);
    EXPECT_EQ(command_line.options.client_id_prefix, "g2-client-");
    EXPECT_TRUE(command_line.options.refuse_unknown_clients);

    // With no arguments, the server listens on loopback TCP on any free port, uses the client-
    // prefix and accepts unknown clients.
    const auto defaults = test_server::parse_command_line({});
    EXPECT_EQ(defaults.options.endpoint, "tcp://127.0.0.1:*");
    EXPECT_EQ(defaults.options.client_id_prefix, "client-");
    EXPECT_FALSE(defaults.options.refuse_unknown_clients);
    EXPECT_FALSE(test_server::parse_command_line({"--unknown-clients", "accept"}).options.refuse_unknown_clients);

    // Refused arguments: a flag with no value, an unknown flag, a negative lifetime, and an
    // --unknown-clients value other than accept or refuse.
    for (const std::vector<std::string>& arguments : std::vector<std::vector<std::string>>{
                 {"--lifetime"}, {"--port", "5555"}, {"--lifetime", "-1"}, {"--unknown-clients", "forget"}}) {
        EXPECT_THROW(test_server::parse_command_line(arguments), std::invalid_argument) << arguments[0];
    }
}

}  // namespace
