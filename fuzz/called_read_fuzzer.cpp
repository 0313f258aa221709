// The engine receiving a called read: the input is the reply to
// GET_FIRST_CALLED_BLOCK (a called block or a completed batch) followed by the
// replies to each GET_NEXT_CALLED_BLOCK, as a peer sends them to the read
// exchange (ReadProcessingProtocol). Reads 7 and 8 are in flight.
//
// Whatever the replies hold: nothing throws, and each read leaves the read
// buffer exactly once, called or not.

#include <cstddef>
#include <cstdint>

#include "scripted_exchange.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    trellan::ReadBuffer buffer;
    fuzz::run_exchange(buffer, data, size);
    fuzz::take_each_read_once(buffer);
    return 0;
}
