#pragma once

// How the test basecall server answers: per request type, for a number of
// requests, a behaviour other than its normal reply.

#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "ipc_tools/message_type.h"

namespace test_server {

enum class BehaviourKind {
    normal,         ///< the server's normal reply
    reply,          ///< a simple reply of a given type and text
    silent,         ///< no reply at all
    forget_client,  ///< forget the requesting client: CLIENT_NOT_RECOGNISED now and later
    raw_frame,      ///< a reply frame of the given bytes, well-formed or not
    lose_reads,     ///< drop every read of the requesting client: NONE_PENDING with value 1
    forge_read,     ///< a reply frame made for a read the requesting client has in flight
};

/// Makes a reply frame, well-formed or not, that names read tag @p read_tag.
using ReadFrameMaker = std::function<std::vector<uint8_t>(uint32_t read_tag)>;

/// One way of answering a request.
struct Behaviour {
    BehaviourKind kind = BehaviourKind::normal;
    ipc_tools::MessageType reply_type = ipc_tools::MessageType::UNSET;
    std::string text;
    std::vector<uint8_t> frame;
    ReadFrameMaker frame_for_read;

    static Behaviour normal();
    /// @throws std::runtime_error when @p type cannot be built as a simple message.
    static Behaviour reply(ipc_tools::MessageType type, std::string text = {});
    static Behaviour not_ready();
    static Behaviour loading();
    static Behaviour silent();
    static Behaviour forget_client();
    static Behaviour raw_frame(std::vector<uint8_t> bytes);
    /// For GET_FIRST_CALLED_BLOCK: the server lost the client's reads.
    static Behaviour lose_reads();
    /// For GET_FIRST_CALLED_BLOCK: the frame @p make_frame makes for the tag
    /// of a read the server holds for the requesting client (the first of
    /// its oldest called unit, else one still arriving; 0 when it holds none),
    /// which the client therefore has in flight. The server keeps the read.
    static Behaviour forge_read(ReadFrameMaker make_frame);
};

/// A rule with this count never runs out.
constexpr uint32_t every_time = std::numeric_limits<uint32_t>::max();

/**
 * Rules in the order they were added. A request takes the first rule for its
 * type that has uses left and uses it up by one; without one it gets the
 * normal reply. So rules for one type queue up: "normal once, then silent".
 * Not thread-safe: the server guards it.
 */
class ReplyRules {
public:
    /// @throws std::invalid_argument when @p times is 0.
    void add(ipc_tools::MessageType request, Behaviour behaviour, uint32_t times = every_time);
    /// The behaviour for the next request of type @p request.
    Behaviour next(ipc_tools::MessageType request);

private:
    struct Rule {
        ipc_tools::MessageType request;
        Behaviour behaviour;
        uint32_t uses_left;
    };
    std::deque<Rule> m_rules;
};

}  // namespace test_server
