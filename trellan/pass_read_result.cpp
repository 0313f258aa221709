/*
 * Gives each PassReadResult its enumerator's name as text, for strings and for streams.
 */
#include "trellan/pass_read_result.h"

#include <stdexcept>

namespace trellan {

std::string to_string(PassReadResult result) {
    // A value cast from an integer outside the four enumerators falls through the switch to the
    // throw.
    switch (result) {
        case PassReadResult::success:
            return "success";
        case PassReadResult::not_accepting_reads:
            return "not_accepting_reads";
        case PassReadResult::queue_full:
            return "queue_full";
        case PassReadResult::bad_read:
            return "bad_read";
    }
    throw std::runtime_error("unrecognised PassReadResult");
}

std::ostream& operator<<(std::ostream& out, PassReadResult result) {
    return out << to_string(result);
}

}  // namespace trellan
