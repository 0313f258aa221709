// The largest reply frame an engine client takes follows its block size; a
// larger frame is refused as it arrives and handled as a lost reply.

#include "trellan/reply_size_limit.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "engine_test_support.h"
#include "testing/reads.h"
#include "testing/test_basecall_server.h"
#include "testing/wait.h"
#include "trellan/client.h"

namespace {

using engine_test::is_called;
using engine_test::take_completed;
using engine_test::test_connection_info;
using ipc_tools::MessageType;
using test_server::Behaviour;
using testkit::wait_until;
using trellan::max_reply_size;

TEST(ReplySizeLimit, FollowsTheBlockSize) {
    constexpr int64_t per_read = int64_t{64} << 20;
    EXPECT_EQ(max_reply_size(1), per_read + 64);
    EXPECT_EQ(max_reply_size(256'000), per_read + 64 * 256'000);
    constexpr uint64_t largest_block = (std::numeric_limits<int64_t>::max() - per_read) / 64;
    EXPECT_EQ(max_reply_size(largest_block), per_read + 64 * static_cast<int64_t>(largest_block));
    EXPECT_EQ(max_reply_size(largest_block + 1), std::numeric_limits<int64_t>::max());
    EXPECT_EQ(max_reply_size(UINT64_MAX), std::numeric_limits<int64_t>::max());
}

// One frame a byte over the limit of a one-sample block size answers the
// first request for called reads: the client gives the reply up, connects
// again and resends the read, which then comes back called, once.
TEST(ReplySizeLimit, AFrameOverTheLimitIsALostReply) {
    test_server::TestBasecallServer server;
    constexpr uint64_t block_size = 1;
    const auto oversized = static_cast<size_t>(max_reply_size(block_size)) + 1;
    server.add_rule(MessageType::GET_FIRST_CALLED_BLOCK, Behaviour::raw_frame(std::vector<uint8_t>(oversized, 0)), 1);
    trellan::Client client(block_size, 10, 10, false, nullptr);
    client.connect(server.address(), 250, 10, test_connection_info());
    const auto read = testkit::engine_read_ptr(1, 200);
    ASSERT_EQ(client.pass_read(*read, 0), trellan::PassReadResult::success);

    ASSERT_TRUE(wait_until([&] { return client.num_completed_reads() == 1; }));
    const interfaces::ReadList out = take_completed(client);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out.front()->read_tag, 1u);
    EXPECT_TRUE(is_called(*out.front()));
    const auto names = server.request_names();
    EXPECT_GE(std::count(names.begin(), names.end(), "CONNECT"), 2) << "connected again after the refused frame";
    client.disconnect();
}

}  // namespace
