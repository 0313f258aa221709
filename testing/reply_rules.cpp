/*
 * Each factory builds a `Behaviour` by setting its kind and the one field that kind uses.
 * `ReplyRules` holds rules in a deque, in the order they were added, and hands out one `Behaviour`
 * per request. `next` finds the first rule for the request's type and returns a copy of its
 * behaviour. It then counts that rule down, erasing it at zero so that the next rule for the same
 * type takes over. Rules added with `every_time` are never counted down.
 */
#include "testing/reply_rules.h"

#include <algorithm>
#include <stdexcept>

#include "ipc_tools/message.h"

namespace test_server {

Behaviour Behaviour::normal() {
    return {};
}

Behaviour Behaviour::reply(ipc_tools::MessageType type, std::string text) {
    // Build one now, so that a type no simple message carries fails where the rule is made.
    static_cast<void>(ipc_tools::Message(type, "", 0, text));
    Behaviour behaviour;
    behaviour.kind = BehaviourKind::reply;
    behaviour.reply_type = type;
    behaviour.text = std::move(text);
    return behaviour;
}

Behaviour Behaviour::not_ready() {
    // `not_ready` and `loading` go through `reply`, so they pass the same build check with an
    // empty text.
    return reply(ipc_tools::MessageType::NOT_READY);
}

Behaviour Behaviour::loading() {
    return reply(ipc_tools::MessageType::LOADING);
}

Behaviour Behaviour::silent() {
    Behaviour behaviour;
    behaviour.kind = BehaviourKind::silent;
    return behaviour;
}

Behaviour Behaviour::forget_client() {
    Behaviour behaviour;
    behaviour.kind = BehaviourKind::forget_client;
    return behaviour;
}

Behaviour Behaviour::raw_frame(std::vector<uint8_t> bytes) {
    Behaviour behaviour;
    behaviour.kind = BehaviourKind::raw_frame;
    behaviour.frame = std::move(bytes);
    return behaviour;
}

Behaviour Behaviour::lose_reads() {
    Behaviour behaviour;
    behaviour.kind = BehaviourKind::lose_reads;
    return behaviour;
}

Behaviour Behaviour::forge_read(ReadFrameMaker make_frame) {
    Behaviour behaviour;
    behaviour.kind = BehaviourKind::forge_read;
    behaviour.frame_for_read = std::move(make_frame);
    return behaviour;
}

void ReplyRules::add(ipc_tools::MessageType request, Behaviour behaviour, uint32_t times) {
    // A count of 0 must be refused: in `next`, decrementing 0 would wrap round to `every_time`,
    // turning a rule meant never to apply into one that never runs out.
    if (times == 0) {
        throw std::invalid_argument("A reply rule must apply at least once.");
    }
    m_rules.push_back({request, std::move(behaviour), times});
}

Behaviour ReplyRules::next(ipc_tools::MessageType request) {
    const auto rule = std::find_if(m_rules.begin(), m_rules.end(),
                                   [request](const Rule& candidate) { return candidate.request == request; });
    if (rule == m_rules.end()) {
        return Behaviour::normal();
    }
    // A permanent rule is returned without being counted, so any later rule for the same type is
    // never reached.
    if (rule->uses_left == every_time) {
        return rule->behaviour;
    }
    // The behaviour is copied before a possible erase, which would invalidate `rule`. With `times`
    // = 2, the first call leaves 1 use and the second reaches 0 and erases the rule.
    Behaviour behaviour = rule->behaviour;
    if (--rule->uses_left == 0) {
        m_rules.erase(rule);
    }
    return behaviour;
}

}  // namespace test_server
