// The consistency trace of a read's barcoding metadata: the keys come from one
// barcoding result, so they should be all present or all absent.

#include <algorithm>
#include <array>
#include <atomic>

#include "trellan/read_buffer.h"

namespace trellan {

namespace {

const std::array<const char*, 8> BARCODING_KEYS = {
        "barcode_arrangement", "barcode_kit",
        "barcode_variant",     "barcode_score",
        "barcode_front_score", "barcode_front_begin_index",
        "barcode_rear_score",  "barcode_rear_end_index",
};

// Inconsistencies found by every buffer of the process; reads move on many threads.
std::atomic<int32_t> message_count{0};

std::string read_id_text(const interfaces::ReadHolder& read) {
    std::string* read_id = nullptr;
    return read.metadata.extract("read_id", read_id) ? *read_id : "unknown";
}

}  // namespace

void ReadBuffer::validate_and_trace_metadata(const interfaces::ReadHolder& read, std::string_view context) noexcept {
    const auto trace_context =
            common::diagnostics::tracing::TraceDomain<MetadataValidationTrace>::get_hftrace_context();
    if (!trace_context->is_active()) {
        return;
    }
    // Reads are handed out on paths that must not fail: a line that cannot
    // be made for want of memory is dropped.
    try {
        const bool has_arrangement = read.metadata.exists(BARCODING_KEYS.front());
        const auto differing = std::find_if(BARCODING_KEYS.begin(), BARCODING_KEYS.end(), [&](const char* key) {
            return read.metadata.exists(key) != has_arrangement;
        });
        if (differing == BARCODING_KEYS.end()) {
            return;
        }
        const int32_t count = ++message_count;
        std::string line(context);
        if (has_arrangement) {
            line += std::string(" Missing metadata key, barcode_arrangement is present but ") + *differing +
                    " is missing.";
        } else {
            line += std::string(" Unexpected metadata key, barcode_arrangement is missing but ") + *differing +
                    " is present.";
        }
        line += " Read ID: " + read_id_text(read) + ", Read tag: " + std::to_string(read.read_tag) +
                ", failed validation count: " + std::to_string(count);
        trace_context->write_message("validate_and_trace_metadata", line);
    } catch (...) {
    }
}

}  // namespace trellan
