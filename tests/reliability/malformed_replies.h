#pragma once

// Replies of a faulty server, as behaviours for the test server's reply
// rules: frames that fail verification, well-formed replies of a kind the
// request does not expect, and forged called reads whose fields are absurd.

#include <cstdint>
#include <random>
#include <vector>

#include "testing/reply_rules.h"

namespace reliability {

/// Frames nobody can read, @p copies of each kind: random bytes (perhaps
/// none at all), a well-formed reply cut short, a buffer under another file
/// identifier.
std::vector<test_server::Behaviour> unreadable_replies(std::mt19937& rng, int copies);

/// Well-formed replies that answer no read request: SUCCESS, HEARTBEAT_ECHO,
/// a batch accepted for raw blocks and the other way round, CONNECTED,
/// REQUEST_FAILED, SHUTTING_DOWN, and a reply type the schema does not define.
std::vector<test_server::Behaviour> wrong_kind_replies();

/**
 * Forged answers to GET_FIRST_CALLED_BLOCK that name a read the requesting
 * client has in flight, @p copies of each kind: a block count the server cannot serve, a sub-read, a
 * zero duration, values that pass every check but make no sense (mismatched
 * sequence and qualities, an unparsable SAM line, strides and lengths at
 * their maximum, NaN scores), a leading modification code without its base,
 * and completed batches that name the read twice, carry no list, also name a
 * read never sent, or are of the passing kind.
 */
std::vector<test_server::Behaviour> forged_called_reads(int copies);

}  // namespace reliability
