/*
 * Checks a called read's blocks from the server before the unpacking reads them, each check
 * returning the text of the first fault or none. find_first_block_fault covers the first block,
 * which carries the read's identity, counts and metadata texts. find_later_block_fault covers only
 * what a later block contributes to the appended sequence, qstring and probabilities. Presence
 * tests go through first_missing, so the fault reported is the first absent field in the order
 * listed. Base-modification contexts are also bounded in total length and in their longest motif.
 */
#include "trellan/called_block_checks.h"

#include <algorithm>
#include <initializer_list>

#include "vorn/bam/base_mod_context.h"

namespace trellan {

namespace {

// Every presence flag in a list is evaluated when the list is built, before first_missing scans
// it, so each getter runs even when an earlier field is already absent.
struct FieldPresence {
    const char* name;
    bool present;
};

std::string missing(const std::string& field) {
    return "missing field " + field;
}

// The fault of the first field that is absent, in the order given; @p prefix
// names the table (a text is made only for a fault: every called read comes here).
std::optional<std::string> first_missing(const char* prefix, std::initializer_list<FieldPresence> fields) {
    // A list's order is the order of precedence: with both sequence and qstring absent, only
    // "missing field called_block.sequence" is reported.
    for (const FieldPresence& field : fields) {
        if (!field.present) {
            return missing(prefix + std::string(field.name));
        }
    }
    return std::nullopt;
}

std::optional<std::string> find_barcoding_fault(const zorvan_ipc::BarcodeArrangementResults& barcoding) {
    return first_missing("called_block.barcoding.",
                         {{"barcode_arrangement", barcoding.barcode_arrangement() != nullptr},
                          {"barcode_kit", barcoding.barcode_kit() != nullptr},
                          {"barcode_variant", barcoding.barcode_variant() != nullptr},
                          {"front", barcoding.front() != nullptr},
                          {"rear", barcoding.rear() != nullptr}});
}

// The longest ":"-separated part of a context text.
size_t longest_context_part(const flatbuffers::String& context) {
    // Scans once, resetting the run at each ':'. For "CG:GATC" the runs reach 2, drop to 0, then
    // reach 4, so the result is 4. An empty context gives 0.
    size_t longest = 0;
    size_t part = 0;
    for (const char character : context.string_view()) {
        part = character == ':' ? 0 : part + 1;
        longest = std::max(longest, part);
    }
    return longest;
}

// Rendering SAM tags matches every motif of the context against the whole
// sequence, so what a server may send here is bounded.
std::optional<std::string> find_context_fault(const flatbuffers::String& context) {
    using vorn::bam::BaseModContext;
    // The total length is tested first, so the motif scan only runs over a context of at most
    // MAX_CONTEXT_LENGTH characters.
    if (context.size() > BaseModContext::MAX_CONTEXT_LENGTH) {
        return "base_mod_context holds " + std::to_string(context.size()) + " characters, more than the " +
               std::to_string(BaseModContext::MAX_CONTEXT_LENGTH) + " allowed";
    }
    const size_t motif_length = longest_context_part(context);
    if (motif_length > BaseModContext::MAX_MOTIF_LENGTH) {
        return "base_mod_context has a motif of " + std::to_string(motif_length) + " characters, more than the " +
               std::to_string(BaseModContext::MAX_MOTIF_LENGTH) + " allowed";
    }
    return std::nullopt;
}

std::optional<std::string> find_base_mod_fault(const zorvan_ipc::BaseModData& base_mod) {
    if (auto fault = first_missing("called_block.base_mod.",
                                   {{"base_mod_alphabet", base_mod.base_mod_alphabet() != nullptr},
                                    {"base_mod_long_names", base_mod.base_mod_long_names() != nullptr},
                                    {"base_mod_context", base_mod.base_mod_context() != nullptr},
                                    {"base_mod_probs", base_mod.base_mod_probs() != nullptr}})) {
        return fault;
    }
    // first_missing returned none, so base_mod_context is present here.
    return find_context_fault(*base_mod.base_mod_context());
}

}  // namespace

std::optional<std::string> find_first_block_fault(const zorvan_ipc::ReadBlockData& block) {
    // The order of these tests decides which fault is reported when a block has several.
    if (block.strand_id() == nullptr) {
        return missing("strand_id");
    }
    // CalledRead::accept also compares block_count with the read's samples, and the fetch loop
    // runs from 1 to block_count - 1.
    if (block.block_count() == 0) {
        return std::string("block_count is 0");
    }
    const zorvan_ipc::CalledBlockData* called = block.called_block();
    if (called == nullptr) {
        return missing("called_block");
    }
    if (auto fault = first_missing("called_block.",
                                   {{"sequence", called->sequence() != nullptr},
                                    {"qstring", called->qstring() != nullptr},
                                    {"basecall_type", called->basecall_type() != nullptr},
                                    {"model_version_id", called->model_version_id() != nullptr},
                                    {"modbase_model_version_id", called->modbase_model_version_id() != nullptr}})) {
        return fault;
    }
    // write_called_values divides duration and trimmed duration by model_stride.
    if (called->model_stride() == 0) {
        return std::string("model_stride is 0");
    }
    if (called->barcoding() != nullptr) {
        if (auto fault = find_barcoding_fault(*called->barcoding())) {
            return fault;
        }
    }
    // Base-modification data come last, and their result, none included, is the block's result.
    if (called->base_mod() != nullptr) {
        return find_base_mod_fault(*called->base_mod());
    }
    return std::nullopt;
}

// Only what CalledData::append and size_of read is required. Moves may be absent, since
// append_bytes and size_or_zero skip a null vector.
std::optional<std::string> find_later_block_fault(const zorvan_ipc::ReadBlockData* block) {
    if (block == nullptr) {
        return std::string("missing read block");
    }
    const zorvan_ipc::CalledBlockData* called = block->called_block();
    if (called == nullptr) {
        return missing("called_block");
    }
    const zorvan_ipc::BaseModData* base_mod = called->base_mod();
    // A block without base-modification data passes this entry.
    return first_missing("called_block.",
                         {{"sequence", called->sequence() != nullptr},
                          {"qstring", called->qstring() != nullptr},
                          {"base_mod.base_mod_probs", base_mod == nullptr || base_mod->base_mod_probs() != nullptr}});
}

}  // namespace trellan
