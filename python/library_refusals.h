#pragma once

/// @file
/// Why a library client answered `bad_read` for reads the module converted,
/// as the warnings of the module's own refusals say it. The client's log line
/// names neither key nor tag.
///
/// A read the module passes on holds every required key with the type the
/// library reads and no text with a NUL character, and a list it passes on
/// repeats no read tag. So the client refuses such reads only when they fail its
/// `validate_read` (a duplex configuration also needs "channel", "mux" and
/// "run_id"), or when a read tag is already queued or in flight in it.

#include <string>
#include <vector>

#include "apps/read.h"
#include "apps/trellan.h"

namespace pelmora {

/// "Read refused: " and @p client's `validate_read` reason for @p read; for a
/// valid read, that its "read_tag" is already queued or in flight in the client.
std::string library_refusal(const apps::Trellan& client, const apps::Read& read);

/// For @p reads, refused together: the first read that fails @p client's
/// `validate_read`, by its index and the reason; when all are valid, that a
/// "read_tag" among them is already queued or in flight in the client, which
/// does not say which one.
std::string library_refusal(const apps::Trellan& client, const std::vector<apps::Read>& reads);

}  // namespace pelmora
