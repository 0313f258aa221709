#include "python/library_refusals.h"

namespace pelmora {

namespace {

constexpr char TAG_IN_USE[] = "is already queued or in flight in the client.";

}  // namespace

std::string library_refusal(const apps::Trellan& client, const apps::Read& read) {
    std::string reason;
    if (client.validate_read(read, reason)) {
        reason = "'read_tag' " + std::to_string(read.get_read_tag()) + " " + TAG_IN_USE;
    }
    return "Read refused: " + reason;
}

std::string library_refusal(const apps::Trellan& client, const std::vector<apps::Read>& reads) {
    for (size_t i = 0; i < reads.size(); ++i) {
        std::string reason;
        if (!client.validate_read(reads[i], reason)) {
            return "Read at index " + std::to_string(i) + " refused: " + reason;
        }
    }
    return std::string("Reads refused: a 'read_tag' among them ") + TAG_IN_USE;
}

}  // namespace pelmora
