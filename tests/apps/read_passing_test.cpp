// Passing reads against the test basecall server: refusals that give every
// read back in order, a full input queue, reads that do not come back within
// finish's limit, and an engine that fails while finishing. Every read the
// client accepted comes back exactly once.

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "apps/trellan.h"
#include "testing/api_forms.h"
#include "testing/test_basecall_server.h"
#include "testing/wait.h"

namespace {

using apps::ConnectionStatus;
using apps::PassReadResult;
using apps::Read;
using apps::Result;
using apps::Trellan;
using ipc_tools::MessageType;
using test_server::Behaviour;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::StrEq;
using testing::ThrowsMessage;
using testkit::api_read;
using testkit::api_reads;
using testkit::collected_reads;
using testkit::tags_of;
using testkit::wait_until;
using vorn::data_wrappers::v2::Metadata;

// Each test gets its own test server and a client that connect() creates. Rules added to the
// server before connect() are in place before the first read is passed; rules added after it take
// effect from then on.
class ReadPassing : public ::testing::Test {
protected:
    // A connected client that logs refused reads; @p params are added to its
    // short time-outs.
    void connect(Metadata params = {}) {
        // The last constructor argument is true here, and the bad-read tests rely on it: each
        // refusal must write exactly one warning line to stderr.
        client = std::make_unique<Trellan>(server.address(), "dna_test", "", true);
        Metadata all;
        // A reply poll of 250 ms. The callers pass only other keys, so nothing they merge in
        // collides with this one.
        all.insert("query_timeout", uint32_t{250});
        all.merge(params);
        ASSERT_EQ(client->set_params(all), Result::success);
        // An ASSERT inside a void helper returns only from the helper. A test whose connect failed
        // goes on running with that client.
        ASSERT_EQ(client->connect(), Result::success);
    }

    test_server::TestBasecallServer server;
    std::unique_ptr<Trellan> client;
};

TEST_F(ReadPassing, BadReadIsRefusedWithItsReasonLogged) {
    connect();
    // Each case spoils exactly one field of an otherwise valid read. In the tag case, 4294967296 +
    // 7 = 4294967303, just above 4294967295, the largest 32-bit value.
    const struct {
        const char* description;
        std::function<void(Read&)> spoil;
        // The logged text must match in full, including the "[qel/warning]
        // apps::TrellanImpl::pass_read: " prefix and the newline added in the loop.
        const char* reason;
    } cases[] = {
            {"missing start_time", [](Read& r) { r.get_metadata().remove("start_time"); },
             "Missing data in ReadHolder object: start_time metadata field not found."},
            {"daq_offset as text", [](Read& r) { r.get_metadata().insert("daq_offset", std::string("4.5")); },
             "Invalid data in ReadHolder object: daq_offset metadata field is not of type float."},
            {"read tag beyond 32 bits", [](Read& r) { r.set_read_tag(4294967296u + 7); },
             "Invalid data in ReadHolder object: read tag 4294967303 is above 4294967295."},
            // Optional for the check, but the server's messages carry it only as text.
            {"sequencing_kit as a number", [](Read& r) { r.get_metadata().insert("sequencing_kit", int32_t{3}); },
             "Invalid data in ReadHolder object: Key 'sequencing_kit' not found."},
    };
    // Each case starts from a fresh read tagged 7 and a fresh list {1, 2}. Only the list's second
    // read is spoiled, so that refusal comes after a good read was already checked.
    for (const auto& test_case : cases) {
        Read read = api_read(7, 1000);
        test_case.spoil(read);
        // Stderr is compared as a whole, so any extra logging during the call would break the
        // exact match.
        testing::internal::CaptureStderr();
        EXPECT_EQ(client->pass_read(read, 0), PassReadResult::bad_read) << test_case.description;
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  std::string("[qel/warning] apps::TrellanImpl::pass_read: ") + test_case.reason + "\n");
        // Data sets are still present after the refusal, so the raw data was not taken from the
        // read.
        EXPECT_FALSE(read.get_datasets().empty()) << "the read stays with the caller";

        std::vector<Read> reads = api_reads({1, 2});
        test_case.spoil(reads[1]);
        testing::internal::CaptureStderr();
        EXPECT_EQ(client->pass_reads(reads, 0), PassReadResult::bad_read) << test_case.description;
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  std::string("[qel/warning] apps::TrellanImpl::pass_reads: ") + test_case.reason + "\n");
        // The valid first read stays in the list as well: a refusal removes nothing, not even the
        // reads that passed the check.
        ASSERT_EQ(reads.size(), 2u) << test_case.description;
        EXPECT_EQ(reads[0].get_read_tag(), 1u);
    }
    // Nothing refused was sent, so finish() has no reads to wait for, and the server saw no read
    // tags.
    EXPECT_EQ(client->finish(0), Result::success);
    EXPECT_THAT(server.read_tags_sent(), IsEmpty());
    EXPECT_THAT(collected_reads(*client), IsEmpty());
}

TEST_F(ReadPassing, ListWithABadReadIsGivenBackInOrder) {
    connect();
    std::vector<Read> reads = api_reads({1, 2, 3});
    reads[1].get_metadata().remove("daq_offset");
    // The warning is captured only to keep it out of the test output; its text is checked in the
    // test above.
    testing::internal::CaptureStderr();

    EXPECT_EQ(client->pass_reads(reads, 0), PassReadResult::bad_read);
    testing::internal::GetCapturedStderr();

    // The reads are checked in order, and checking stops at the first bad one. Read 1 was stamped
    // with a strand_id, read 3 was not, and read 2 keeps its read_id.
    EXPECT_THAT(tags_of(reads), ElementsAre("1", "2", "3"));
    EXPECT_EQ(reads[0].get_by_name("strand_id"), "read-1") << "checked before the bad one: stamped";
    EXPECT_EQ(reads[2].get_by_name("strand_id"), "") << "after the bad one: untouched";
    EXPECT_EQ(reads[1].get_by_name("read_id"), "read-2");
    testing::internal::CaptureStderr();
    // Read 2 still lacks daq_offset, so the same refusal repeats. The list came back whole and can
    // be passed again as it is.
    EXPECT_EQ(client->pass_reads(reads, 0), PassReadResult::bad_read) << "the same reads may be passed again";
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(reads.size(), 3u);
}

// Tag 5 appears twice in one list. The whole list is refused and given back in order.
TEST_F(ReadPassing, RepeatedReadTagIsABadRead) {
    connect();
    testing::internal::CaptureStderr();
    std::vector<Read> reads = api_reads({5, 6, 5});
    EXPECT_EQ(client->pass_reads(reads, 0), PassReadResult::bad_read);
    EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr("read tag"));
    EXPECT_THAT(tags_of(reads), ElementsAre("5", "6", "5"));
    // Once the duplicate is dropped, the remaining {5, 6} are accepted, and each comes back called
    // exactly once.
    reads.pop_back();
    EXPECT_EQ(client->pass_reads(reads, 0), PassReadResult::success);
    EXPECT_EQ(client->finish(0), Result::success);
    EXPECT_THAT(collected_reads(*client), ElementsAre("5 called", "6 called"));
}

// A read_id that is not text throws std::out_of_range instead of returning bad_read.
TEST_F(ReadPassing, ReadIdThatIsNotTextThrowsAndLosesNoRead) {
    connect();
    Read read = api_read(1, 1000);
    read.get_metadata().insert("read_id", uint64_t{1});
    EXPECT_THAT([&] { client->pass_read(read, 0); },
                ThrowsMessage<std::out_of_range>(StrEq("Key 'read_id' not found.")));
    // The tag is unchanged and no strand_id was stamped, so the read is still the caller's as it
    // was passed.
    EXPECT_EQ(read.get_read_tag(), 1u);
    EXPECT_FALSE(read.get_metadata().exists("strand_id"));

    // The bad read is last here. All three reads stay in the list, and read 3 keeps its 1000
    // samples.
    std::vector<Read> reads = api_reads({1, 2, 3});
    reads[2].get_metadata().insert("read_id", 3.0);
    EXPECT_THAT([&] { client->pass_reads(reads, 0); },
                ThrowsMessage<std::out_of_range>(StrEq("Key 'read_id' not found.")));
    EXPECT_THAT(tags_of(reads), ElementsAre("1", "2", "3"));
    EXPECT_EQ(reads[2].get_datasets().at(dataset::raw_data).count, 1000u);
    // The server saw no tags, so the valid reads 1 and 2 were not sent either.
    EXPECT_EQ(client->finish(0), Result::success);
    EXPECT_THAT(server.read_tags_sent(), IsEmpty());
}

// One read occupies the whole input queue while the server keeps it waiting;
// the client reconnects and resends it, and every accepted read comes back once.
TEST_F(ReadPassing, FullQueueGivesTheReadsBack) {
    // The rule applies once: read 1's first raw block goes unanswered. With max_reads_queued of 1,
    // that single read fills the queue.
    server.add_rule(MessageType::PASS_FIRST_RAW_BLOCK, Behaviour::silent(), 1);
    Metadata params;
    params.insert("max_reads_queued", uint64_t{1});
    connect(params);
    Read first = api_read(1, 1000);
    ASSERT_EQ(client->pass_read(first, 0), PassReadResult::success);

    std::vector<Read> reads = api_reads({2, 3});
    // A timeout of 0 does not wait for room: the call reports queue_full at once and leaves the
    // reads in the list.
    EXPECT_EQ(client->pass_reads(reads, 0), PassReadResult::queue_full);
    EXPECT_THAT(tags_of(reads), ElementsAre("2", "3"));
    // The returned reads keep the metadata the client stamped on them; a 1000-sample read carries
    // duration "1000".
    EXPECT_EQ(reads[0].get_by_name("duration"), "1000") << "given back as stamped";
    Read single = api_read(4, 1000);
    EXPECT_EQ(client->pass_read(single, 0), PassReadResult::queue_full);
    EXPECT_EQ(single.get_read_tag(), 4u);

    // With 60 s to wait, the call outlasts the reconnection that resends read 1 and frees room for
    // the new reads.
    EXPECT_EQ(client->pass_reads(reads, 60000), PassReadResult::success);
    EXPECT_EQ(client->pass_read(single, 60000), PassReadResult::success);
    EXPECT_EQ(client->finish(0), Result::success);
    EXPECT_THAT(collected_reads(*client), ElementsAre("1 called", "2 called", "3 called", "4 called"));
}

TEST_F(ReadPassing, PassReadTimeoutParameterAppliesWhenTheCallGivesNone) {
    server.add_rule(MessageType::PASS_FIRST_RAW_BLOCK, Behaviour::silent(), 1);
    Metadata params;
    params.insert("max_reads_queued", uint64_t{1});
    // This parameter is what makes the timeout-0 pass_read below wait instead of returning
    // queue_full.
    params.insert("pass_read_timeout", uint32_t{60000});
    connect(params);
    Read first = api_read(1, 1000);
    ASSERT_EQ(client->pass_read(first, 0), PassReadResult::success);

    // Waits for the resend after the reconnection instead of giving up at once.
    Read second = api_read(2, 1000);
    EXPECT_EQ(client->pass_read(second, 0), PassReadResult::success);
    EXPECT_EQ(client->finish(0), Result::success);
    EXPECT_THAT(collected_reads(*client), ElementsAre("1 called", "2 called"));
}

TEST_F(ReadPassing, ReadsNotBackWithinFinishLimitAreNotReady) {
    // Every pull is answered NONE_PENDING, so no read ever comes back called.
    server.add_rule(MessageType::GET_FIRST_CALLED_BLOCK, Behaviour::reply(MessageType::NONE_PENDING));
    connect();
    std::vector<Read> reads = api_reads({1, 2});
    ASSERT_EQ(client->pass_reads(reads, 0), PassReadResult::success);

    // With a limit of 1, finish() ends not_ready and leaves the client disconnected. The reads in
    // flight come back uncalled.
    EXPECT_EQ(client->finish(1), Result::not_ready);
    EXPECT_EQ(client->get_status(), ConnectionStatus::disconnected);
    EXPECT_THAT(collected_reads(*client), ElementsAre("1 uncalled", "2 uncalled")) << "given back uncalled";
    // After that disconnect, a second finish() has no connection to work on.
    EXPECT_EQ(client->finish(0), Result::no_connection);
}

TEST_F(ReadPassing, EngineFailingWhileFinishingIsAFailure) {
    // A BAD_REQUEST reply to the pull is an engine failure. Unlike a limit running out, it leaves
    // the client in error.
    server.add_rule(MessageType::GET_FIRST_CALLED_BLOCK, Behaviour::reply(MessageType::BAD_REQUEST, "refused"));
    connect();
    Read read = api_read(1, 1000);
    ASSERT_EQ(client->pass_read(read, 0), PassReadResult::success);
    testing::internal::CaptureStderr();

    EXPECT_EQ(client->finish(0), Result::failed);
    testing::internal::GetCapturedStderr();

    // The error message carries the reply type as a "[bad_request] " prefix. The read in flight is
    // still handed back, uncalled.
    EXPECT_EQ(client->get_status(), ConnectionStatus::error);
    EXPECT_THAT(client->get_error_message(), testing::StartsWith("[bad_request] "));
    EXPECT_THAT(collected_reads(*client), ElementsAre("1 uncalled"));
    // disconnect() from the error state succeeds and clears the error message.
    EXPECT_EQ(client->disconnect(), Result::success);
    EXPECT_EQ(client->get_error_message(), "");
}

}  // namespace
