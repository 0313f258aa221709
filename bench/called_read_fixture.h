#pragma once

// A called read as a basecall server returns it, with every result a client
// unpacks, for the unpacking benchmark.

#include <cstddef>

#include "interfaces/read_holder.h"
#include "ipc_tools/connection_info.h"
#include "ipc_tools/message.h"
#include "testing/read_calling.h"

namespace bench {

/// @p sent (a read made by testkit::synthetic_read()), sent in blocks of @p block_size
/// samples, called as the test basecall server calls it for a client
/// registered with @p registration.
test_server::CalledRead call_like_test_server(const interfaces::ReadHolder& sent, size_t block_size,
                                              const ipc_tools::ConnectionInfo& registration);

/**
 * The RETURN_FIRST_CALLED_BLOCK reply that calls @p sent (a read made by
 * testkit::synthetic_read()) in one block: sequence, quality string and moves as the
 * test basecall server calls them, scaling, base-modification probabilities
 * over a five-channel alphabet, barcoding, and one alignment with a BED hit.
 */
ipc_tools::Message called_read_reply(const interfaces::ReadHolder& sent);

}  // namespace bench
