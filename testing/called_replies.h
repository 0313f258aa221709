#pragma once

// The test basecall server's replies that return called reads.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "ipc_tools/message.h"
#include "testing/read_calling.h"

namespace test_server {

/**
 * RETURN_FIRST_CALLED_BLOCK (block 0) or RETURN_NEXT_CALLED_BLOCK (later
 * blocks) carrying block @p block_index of @p read, with its move bytes when
 * @p with_moves. Every block carries the read's tags, block count, strand id
 * and its own bases; block 0 also carries the read-level results: duration,
 * times, scores, scaling, barcoding and alignments.
 */
ipc_tools::Message called_block_reply(const CalledRead& read, size_t block_index, bool with_moves);

/// RETURN_COMPLETED_BATCH with one whole called block per read, in order.
ipc_tools::Message completed_batch_reply(const std::vector<CalledRead>& reads, bool with_moves);

/**
 * The frame of a RETURN_FIRST_CALLED_BLOCK reply carrying a whole called read
 * of tag @p read_tag, strand id "strand-<tag>", with sequence "CCGT" and
 * base-modification data: alphabet "C m", probabilities 0, and @p context.
 */
std::vector<uint8_t> base_mod_read_frame(uint32_t read_tag, const std::string& context);

}  // namespace test_server
