// Bad input from callers, end to end against the test basecall server:
// parameters out of range, reads at the edges of what is valid, calls in the
// wrong order or from another thread at the wrong moment, callbacks that
// throw and addresses that name no server. Each case checks the result code
// and that nothing was lost: a refused read stays with its caller, an
// accepted one comes back exactly once, and the client still works.

#include <atomic>
#include <cmath>
#include <cstdint>
#include <functional>
#include <future>
#include <limits>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "apps/server_query.h"
#include "apps/trellan.h"
#include "client_test_support.h"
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
using testing::AnyOf;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::StartsWith;
using testkit::api_read;
using testkit::api_reads;
using testkit::tags_of;
using testkit::wait_until;
using vorn::data_wrappers::v2::Metadata;

// Probes the widest values: max_u32 serves as a read tag and as every time-out, max_u64 as sizes,
// counts and finish limits.
constexpr uint32_t max_u32 = std::numeric_limits<uint32_t>::max();
constexpr uint64_t max_u64 = std::numeric_limits<uint64_t>::max();

// How often each read tag came back, and how many of those reads were called.
struct Collected {
    // A map rather than a set, so that a read coming back twice shows up as 2 and fails a
    // comparison with once_each.
    std::map<uint64_t, int> count_of_tag;
    size_t called = 0;
};

// Drains the client's completed reads, which arrive in groups, and tallies them; a read counts as
// called only when it carries a sequence dataset, so reads returned uncalled still appear in
// count_of_tag but not in called.
Collected collect(Trellan& client) {
    std::vector<std::vector<Read>> groups;
    client.get_completed_reads(groups);
    Collected collected;
    for (const auto& group : groups) {
        for (const auto& read : group) {
            ++collected.count_of_tag[read.get_read_tag()];
            if (read.get_datasets().count(dataset::sequence) != 0) {
                ++collected.called;
            }
        }
    }
    return collected;
}

// The expected tally: each tag maps to 1, a repeated tag still gives 1, and an empty list gives an
// empty map, which matches a client that hands back nothing.
std::map<uint64_t, int> once_each(const std::vector<uint64_t>& tags) {
    std::map<uint64_t, int> counts;
    for (const auto tag : tags) {
        counts[tag] = 1;
    }
    return counts;
}

// Whether @p read still holds what api_read(tag, samples) gave it.
bool intact(const Read& read, uint64_t tag, size_t samples = 1000) {
    // A refused read must still hold its tag, its raw samples and the read_id "read-<tag>" that
    // api_read gave it; an accepted read leaves a record without raw_data, so this is false for
    // it.
    const auto raw_data = read.get_datasets().find(dataset::raw_data);
    return read.get_read_tag() == tag && raw_data != read.get_datasets().end() && raw_data->second.count == samples &&
           read.get_by_name("read_id") == "read-" + std::to_string(tag);
}

// Small query and reconnect time-outs keep the cases that provoke silences or reconnects short;
// any case may override them through make_client.
Metadata quick_params() {
    Metadata params;
    params.insert("query_timeout", uint32_t{250});
    params.insert("reconnect_timeout", uint32_t{5});
    return params;
}

class BadCallerInput : public ::testing::Test {
protected:
    // A client of the test server with quick time-outs and @p params on top.
    std::unique_ptr<Trellan> make_client(const Metadata& params = {}) {
        // The config name given here is what get_basecalling_config reports, even after the
        // connection has ended.
        auto client = std::make_unique<Trellan>(server.address(), "dna_test", "", false);
        Metadata all = quick_params();
        // The caller's params are merged on top, so a case can replace query_timeout or
        // reconnect_timeout, as the zero-value cases do.
        all.merge(params);
        // EXPECT rather than ASSERT: gtest's ASSERT returns from the function, which only works in
        // one returning void.
        EXPECT_EQ(client->set_params(all), Result::success);
        return client;
    }

    std::unique_ptr<Trellan> connected_client(const Metadata& params = {}) {
        auto client = make_client(params);
        EXPECT_EQ(client->connect(), Result::success) << client->get_error_message();
        return client;
    }

    // The client still works: a read and a list of reads go through, come
    // back called and exactly once, and finish succeeds.
    void expect_reads_go_through(Trellan& client, uint64_t first_tag) {
        Read read = api_read(first_tag, 1000);
        ASSERT_EQ(client.pass_read(read, 10000), PassReadResult::success);
        std::vector<Read> reads = api_reads({first_tag + 1, first_tag + 2});
        ASSERT_EQ(client.pass_reads(reads, 10000), PassReadResult::success);
        // The tally is taken right after this call, so finish(0) must leave every one of the three
        // reads completed.
        ASSERT_EQ(client.finish(0), Result::success);
        const Collected collected = collect(client);
        EXPECT_EQ(collected.count_of_tag, once_each({first_tag, first_tag + 1, first_tag + 2}));
        // All three reads carry 1000 samples, at least the 100 a read needs to be sent and called.
        EXPECT_EQ(collected.called, 3u);
    }

    test_server::TestBasecallServer server;
};

// Each setting at the edges of its type, and priorities outside the
// enumeration: the client connects and reads go through.
TEST_F(BadCallerInput, ParametersAtTheEdgesOfTheirRange) {
    // Each case pairs parameter settings with a priority; settings left unset keep quick_params.
    const struct {
        const char* description;
        std::function<void(Metadata&)> set;
        Read::Priority priority;
    } cases[] = {
            {"one-sample blocks", [](Metadata& m) { m.insert("max_message_size", uint64_t{1}); },
             Read::Priority::medium},
            {"largest block size", [](Metadata& m) { m.insert("max_message_size", max_u64); }, Read::Priority::medium},
            {"largest input queue", [](Metadata& m) { m.insert("max_reads_queued", max_u64); }, Read::Priority::medium},
            {"no resubmission", [](Metadata& m) { m.insert("max_server_read_failures", uint64_t{0}); },
             Read::Priority::medium},
            {"unlimited resubmission", [](Metadata& m) { m.insert("max_server_read_failures", max_u64); },
             Read::Priority::medium},
            {"largest time-outs",
             [](Metadata& m) {
                 // query_timeout is included here but not among the zero time-outs, where connect
                 // would refuse it.
                 for (const char* key : {"query_timeout", "server_file_load_timeout", "pass_read_timeout",
                                         "connection_timeout", "reconnect_timeout"}) {
                     m.insert(key, max_u32);
                 }
             },
             Read::Priority::medium},
            {"zero time-outs",
             [](Metadata& m) {
                 // query_timeout is left out: 0 for it is refused by connect, as the next test
                 // shows.
                 for (const char* key :
                      {"server_file_load_timeout", "pass_read_timeout", "connection_timeout", "reconnect_timeout"}) {
                     m.insert(key, uint32_t{0});
                 }
             },
             Read::Priority::medium},
            {"empty texts",
             [](Metadata& m) {
                 for (const char* key : {"client_name", "barcode_kits", "minimap_opt_string"}) {
                     m.insert(key, std::string());
                 }
             },
             Read::Priority::medium},
            {"negative priority", [](Metadata&) {}, Read::Priority(-7)},
            {"largest priority", [](Metadata&) {}, Read::Priority(std::numeric_limits<int32_t>::max())},
            {"smallest priority", [](Metadata&) {}, Read::Priority(std::numeric_limits<int32_t>::min())},
    };
    // The server and its records are shared by every case, so each case takes three fresh tags:
    // 1–3, 4–6, 7–9 and so on.
    uint64_t tag = 1;
    for (const auto& test_case : cases) {
        SCOPED_TRACE(test_case.description);
        Metadata params;
        test_case.set(params);
        // A new client per case, so no setting or priority carries over to the next.
        const auto client = make_client(params);
        // Priorities are cast from raw integers, so values outside the enumeration reach the
        // client unchanged.
        ASSERT_EQ(client->set_priority(test_case.priority), Result::success);
        ASSERT_EQ(client->connect(), Result::success) << client->get_error_message();
        expect_reads_go_through(*client, tag);
        tag += 3;
    }
}

// A block size or reply time-out of 0 would never work: connect refuses it,
// naming it, before anything is sent, and the client may be mended.
TEST_F(BadCallerInput, ZeroBlockSizeOrReplyTimeoutIsRefusedByConnect) {
    const struct {
        const char* key;
        std::function<void(Metadata&, uint32_t)> set;
    } cases[] = {
            {"max_message_size", [](Metadata& m, uint32_t v) { m.insert("max_message_size", uint64_t{v}); }},
            {"query_timeout", [](Metadata& m, uint32_t v) { m.insert("query_timeout", v); }},
    };
    uint64_t tag = 1;
    for (const auto& test_case : cases) {
        SCOPED_TRACE(test_case.key);
        Metadata zero;
        // Both keys get 0; max_message_size takes a 64-bit value and query_timeout a 32-bit one,
        // hence the setter per case.
        test_case.set(zero, 0);
        const auto client = make_client(zero);
        // The server's request count before and after shows connect refused the setting without
        // contacting the server.
        const size_t requests_before = server.requests().size();
        // Must be paired with GetCapturedStderr before the next capture; here it checks that the
        // refused key is named on stderr.
        testing::internal::CaptureStderr();

        EXPECT_EQ(client->connect(), Result::failed);
        EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr(test_case.key));

        // For max_message_size this reads "[failed] Parameter 'max_message_size' must be at least
        // 1: 0".
        EXPECT_EQ(client->get_error_message(),
                  std::string("[failed] Parameter '") + test_case.key + "' must be at least 1: 0");
        EXPECT_EQ(client->get_status(), ConnectionStatus::disconnected);
        EXPECT_EQ(server.requests().size(), requests_before) << "nothing is sent";
        Read read = api_read(tag, 1000);
        // A client whose connect failed refuses reads without touching them.
        EXPECT_EQ(client->pass_read(read, 0), PassReadResult::not_accepting_reads);
        EXPECT_TRUE(intact(read, tag));

        Metadata mended;
        // 300 is any nonzero value; for query_timeout it replaces the 250 of quick_params.
        test_case.set(mended, 300);
        // Accepted because the client is disconnected after the failed connect.
        ASSERT_EQ(client->set_params(mended), Result::success);
        ASSERT_EQ(client->connect(), Result::success);
        EXPECT_EQ(client->get_error_message(), "");
        expect_reads_go_through(*client, tag);
        tag += 3;
    }
}

// Without room in the input queue only reads too short to be sent are taken.
TEST_F(BadCallerInput, InputQueueOfNoRoomRefusesWithoutLosingReads) {
    Metadata params;
    // No room at all: only reads that are never sent to the server can still be taken.
    params.insert("max_reads_queued", uint64_t{0});
    const auto client = connected_client(params);

    Read long_read = api_read(1, 1000);
    EXPECT_EQ(client->pass_read(long_read, 0), PassReadResult::queue_full);
    // Waiting 20 changes nothing, since no room ever frees up.
    EXPECT_EQ(client->pass_read(long_read, 20), PassReadResult::queue_full);
    EXPECT_TRUE(intact(long_read, 1));
    std::vector<Read> reads = api_reads({2, 3});
    // The whole list is refused and both reads stay in it, in order and intact.
    EXPECT_EQ(client->pass_reads(reads, 20), PassReadResult::queue_full);
    ASSERT_EQ(reads.size(), 2u);
    EXPECT_TRUE(intact(reads[0], 2) && intact(reads[1], 3));

    // 99 samples is below the 100 needed to be sent, so the read is taken despite the full queue
    // and comes back uncalled.
    Read short_read = api_read(4, 99);
    EXPECT_EQ(client->pass_read(short_read, 0), PassReadResult::success);
    EXPECT_EQ(client->finish(0), Result::success);
    EXPECT_EQ(collect(*client).count_of_tag, once_each({4}));
}

// A limit too large to count in polls is no limit: finish waits for the reads.
TEST_F(BadCallerInput, FinishWithAnAbsurdLimitWaitsForTheReads) {
    // max_u64 / 10 + 1 is 1844674407370955162, the smallest value whose product with 10 no longer
    // fits in 64 bits; 2^63 and max_u64 are the other edges.
    for (const uint64_t limit : {max_u64 / 10 + 1, uint64_t{1} << 63, max_u64}) {
        SCOPED_TRACE(limit);
        // The first request for called reads goes unanswered: the client
        // reconnects after four polls and resends the read, so that it comes
        // back only after a second or so.
        server.add_rule(MessageType::GET_FIRST_CALLED_BLOCK, Behaviour::silent(), 1);
        const auto client = connected_client();
        Read read = api_read(1, 1000);
        ASSERT_EQ(client->pass_read(read, 0), PassReadResult::success);

        // success and not not_ready: the huge limit did not end the wait early while the resent
        // read was still out.
        EXPECT_EQ(client->finish(limit), Result::success);
        const Collected collected = collect(*client);
        EXPECT_EQ(collected.count_of_tag, once_each({1}));
        EXPECT_EQ(collected.called, 1u);
    }
}

// Reads at the edges of what is valid: none is refused, each comes back once.
TEST_F(BadCallerInput, ReadsAtTheEdgesOfWhatIsValid) {
    const auto client = connected_client();
    std::vector<Read> sent;
    // Tags 1, 2 and 3 with 0, 1 and 99 samples: all too short to be sent, returned uncalled.
    for (const size_t samples : {0, 1, 99}) {
        sent.push_back(api_read(sent.size() + 1, samples));  // never sent to the server
    }
    // Tag 0 at exactly 100 samples, the shortest read that is sent, and the largest 32-bit tag.
    sent.push_back(api_read(0, 100));
    sent.push_back(api_read(max_u32, 1000));
    Read huge_id = api_read(10, 1000);
    // A read_id of 1 << 20 = 1048576 characters.
    huge_id.get_metadata().insert("read_id", std::string(1 << 20, 'x'));
    sent.push_back(std::move(huge_id));
    Read many_keys = api_read(11, 1000);
    // 2000 extra metadata keys, extra_0 to extra_1999.
    for (int i = 0; i < 2000; ++i) {
        many_keys.get_metadata().insert("extra_" + std::to_string(i), int32_t{i});
    }
    sent.push_back(std::move(many_keys));
    Read odd_numbers = api_read(12, 1000);
    // NaN, infinity, negative zero and the largest start_time must pass through as metadata rather
    // than being refused.
    odd_numbers.get_metadata().insert("daq_offset", std::nanf(""));
    odd_numbers.get_metadata().insert("daq_scaling", std::numeric_limits<float>::infinity());
    odd_numbers.get_metadata().insert("sampling_rate", -0.0f);
    odd_numbers.get_metadata().insert("start_time", max_u64);
    sent.push_back(std::move(odd_numbers));

    for (auto& read : sent) {
        const uint64_t tag = read.get_read_tag();
        EXPECT_EQ(client->pass_read(read, 10000), PassReadResult::success) << tag;
    }
    // Tags 20 and 21 join the expected tally but not the called count.
    std::vector<Read> short_list = api_reads({20, 21}, 5);
    EXPECT_EQ(client->pass_reads(short_list, 10000), PassReadResult::success);
    std::vector<Read> empty_list;
    // An empty list is not an error.
    EXPECT_EQ(client->pass_reads(empty_list, 10000), PassReadResult::success);

    ASSERT_EQ(client->finish(0), Result::success);
    const Collected collected = collect(*client);
    EXPECT_EQ(collected.count_of_tag, once_each({1, 2, 3, 0, max_u32, 10, 11, 12, 20, 21}));
    // The called reads are tags 0, max_u32, 10, 11 and 12: five.
    EXPECT_EQ(collected.called, 5u) << "the reads of 100 samples or more";
}

// Raw data the caller's own memory holds: taken when it is an int16 array
// with samples behind it, refused with the reason otherwise.
TEST_F(BadCallerInput, BorrowedRawData) {
    const auto client = connected_client();
    std::vector<int16_t> samples(1000, 3);
    // Starts from a read with no samples, clears its raw_data and points it at the caller's
    // buffer; count is always the buffer's 1000 samples, whatever data and element_size say.
    const auto borrowing = [&](uint64_t tag, void* data, uint64_t element_size) {
        Read read = api_read(tag, 0);
        auto& raw_data = read.get_datasets().at(dataset::raw_data);
        raw_data.clear();
        raw_data.data = data;
        raw_data.type = vorn::data_wrappers::v2::DataSetType::int16;
        raw_data.element_size = element_size;
        raw_data.count = samples.size();
        return read;
    };
    const struct {
        const char* description;
        void* data;
        uint64_t element_size;
        const char* reason;
    } cases[] = {
            {"no samples behind it", nullptr, 2,
             "Invalid data in ReadHolder object: raw_data dataset has no data for its 1000 samples."},
            {"elements of another size", samples.data(), 4,
             "Invalid data in ReadHolder object: raw_data dataset is not of type int16."},
    };
    for (const auto& test_case : cases) {
        SCOPED_TRACE(test_case.description);
        // Each case uses tag 1, which is never accepted, so no tag clashes with the accepted read
        // that follows.
        Read read = borrowing(1, test_case.data, test_case.element_size);
        std::string reason;
        EXPECT_FALSE(client->validate_read(read, reason));
        EXPECT_EQ(reason, test_case.reason);
        EXPECT_EQ(client->pass_read(read, 0), PassReadResult::bad_read);
        // A refused read keeps its borrowed dataset as it was.
        EXPECT_EQ(read.get_datasets().at(dataset::raw_data).count, 1000u);
    }

    // element_size 2 matches int16_t and the pointer has 1000 samples behind it, so this one is
    // taken.
    Read borrowed = borrowing(2, samples.data(), 2);
    ASSERT_EQ(client->pass_read(borrowed, 0), PassReadResult::success);
    ASSERT_EQ(client->finish(0), Result::success);
    const Collected collected = collect(*client);
    EXPECT_EQ(collected.count_of_tag, once_each({2}));
    EXPECT_EQ(collected.called, 1u);
}

// The empty record an accepted read leaves behind, and a second read with the
// tag of one the client still holds, are refused; the first read is not disturbed.
TEST_F(BadCallerInput, ReadShellsAndRepeatedTagsAreBadReads) {
    // With no limit on times, every request for called reads is answered NONE_PENDING: the server
    // keeps read 5 and never calls it back.
    server.add_rule(MessageType::GET_FIRST_CALLED_BLOCK, Behaviour::reply(MessageType::NONE_PENDING));
    const auto client = connected_client();
    Read read = api_read(5, 1000);
    ASSERT_EQ(client->pass_read(read, 0), PassReadResult::success);

    // The same Read object again: after acceptance it is only an empty record.
    EXPECT_EQ(client->pass_read(read, 0), PassReadResult::bad_read) << "the accepted read's empty record";
    std::string reason;
    EXPECT_FALSE(client->validate_read(read, reason));
    EXPECT_THAT(reason, StartsWith("Missing data in ReadHolder object: raw_data dataset not found."));

    Read same_tag = api_read(5, 1000);
    // A fresh read with tag 5 is refused while the client still holds tag 5, and stays intact.
    EXPECT_EQ(client->pass_read(same_tag, 0), PassReadResult::bad_read);
    EXPECT_TRUE(intact(same_tag, 5));
    std::vector<Read> list = api_reads({6, 5});
    // One repeated tag refuses the whole list: tag 6 is not taken either, and the list keeps both
    // reads in order.
    EXPECT_EQ(client->pass_reads(list, 0), PassReadResult::bad_read);
    EXPECT_THAT(tags_of(list), ElementsAre("6", "5"));

    // The server keeps the read: finish gives it back once, uncalled.
    EXPECT_EQ(client->finish(1), Result::not_ready);
    EXPECT_EQ(collect(*client).count_of_tag, once_each({5}));
    // Only the first read with tag 5 ever reached the server.
    EXPECT_THAT(server.read_tags_sent(), ElementsAre(5));
}

// After finish or disconnect every call answers and changes nothing it
// should not; the reads accepted before come back once; connect starts over.
TEST_F(BadCallerInput, CallsAfterTheConnectionEnded) {
    const struct {
        const char* description;
        std::function<Result(Trellan&)> end;
    } endings[] = {
            {"finish", [](Trellan& c) { return c.finish(0); }},
            {"disconnect", [](Trellan& c) { return c.disconnect(); }},
            {"no_more_data, then finish",
             [](Trellan& c) {
                 c.no_more_data();
                 // A repeated no_more_data is tolerated before finish.
                 c.no_more_data();
                 return c.finish(0);
             }},
    };
    for (const auto& ending : endings) {
        SCOPED_TRACE(ending.description);
        const auto client = connected_client();
        std::vector<Read> passed = api_reads({1, 2});
        ASSERT_EQ(client->pass_reads(passed, 0), PassReadResult::success);
        // Both reads are completed before the ending, so the ending does not race with reads still
        // at the server.
        ASSERT_TRUE(wait_until([&] { return client->num_completed_reads() == 2; }));
        ASSERT_EQ(ending.end(*client), Result::success);

        Read read = api_read(3, 1000);
        // The refusal comes without consuming the read, despite the wait of 1000.
        EXPECT_EQ(client->pass_read(read, 1000), PassReadResult::not_accepting_reads);
        EXPECT_TRUE(intact(read, 3));
        std::vector<Read> reads = api_reads({4, 5});
        EXPECT_EQ(client->pass_reads(reads, 1000), PassReadResult::not_accepting_reads);
        ASSERT_EQ(reads.size(), 2u);
        EXPECT_TRUE(intact(reads[0], 4) && intact(reads[1], 5));
        // Every ending leaves a client that answers no_connection to further ends, even with the
        // largest finish limit.
        EXPECT_EQ(client->finish(0), Result::no_connection);
        EXPECT_EQ(client->finish(max_u64), Result::no_connection);
        EXPECT_EQ(client->disconnect(), Result::no_connection);
        client->no_more_data();
        EXPECT_EQ(client->get_status(), ConnectionStatus::disconnected);
        EXPECT_EQ(client->get_error_message(), "");
        Metadata config;
        // Queries that need no connection still succeed after it ended, with the config name the
        // client was built with.
        EXPECT_EQ(client->get_basecalling_config(config), Result::success);
        EXPECT_EQ(config.get_as_string("config_name"), "dna_test");
        apps::ConnectedServerInfo info;
        EXPECT_EQ(client->get_connected_server_info(info), Result::success);
        std::string header;
        EXPECT_EQ(client->get_alignment_sam_header(header), Result::success);

        EXPECT_EQ(collect(*client).count_of_tag, once_each({1, 2}));
        // The completed reads are handed out once; a second collect is empty.
        EXPECT_EQ(collect(*client).count_of_tag, once_each({})) << "collected once only";

        // set_params is accepted again only because the client is disconnected.
        ASSERT_EQ(client->set_params(quick_params()), Result::success) << "disconnected: configurable again";
        ASSERT_EQ(client->connect(), Result::success);
        // Tags from 10 upwards, clear of the 1 to 5 used earlier in the iteration.
        expect_reads_go_through(*client, 10);
    }
}

// Reads the server holds come back uncalled when the connection is ended
// under them, or destroyed with the client without a fault.
TEST_F(BadCallerInput, EndingTheConnectionWhileReadsAreInFlight) {
    // Answered NONE_PENDING every time, across both iterations, so the server holds every read it
    // receives.
    server.add_rule(MessageType::GET_FIRST_CALLED_BLOCK, Behaviour::reply(MessageType::NONE_PENDING));
    const struct {
        const char* description;
        std::function<Result(Trellan&)> end;
        Result expected;
    } endings[] = {
            {"disconnect", [](Trellan& c) { return c.disconnect(); }, Result::success},
            {"finish with a limit", [](Trellan& c) { return c.finish(1); }, Result::not_ready},
    };
    for (const auto& ending : endings) {
        SCOPED_TRACE(ending.description);
        // The server's records accumulate across iterations, so the wait compares against the
        // count before this one.
        const size_t sent_before = server.read_tags_sent().size();
        const auto client = connected_client();
        Read read = api_read(1, 1000);
        ASSERT_EQ(client->pass_read(read, 0), PassReadResult::success);
        std::vector<Read> reads = api_reads({2, 3});
        ASSERT_EQ(client->pass_reads(reads, 0), PassReadResult::success);
        // Ending only once all three reads are at the server tests reads that are truly in flight.
        ASSERT_TRUE(wait_until([&] { return server.read_tags_sent().size() == sent_before + 3; }));

        EXPECT_EQ(ending.end(*client), ending.expected);
        const Collected collected = collect(*client);
        EXPECT_EQ(collected.count_of_tag, once_each({1, 2, 3}));
        // None of the returned reads is called, since the server never gave any back.
        EXPECT_EQ(collected.called, 0u);
    }
    // Destroyed with two reads at the server; the test checks only that destruction completes.
    auto destroyed = connected_client();
    std::vector<Read> reads = api_reads({7, 8});
    ASSERT_EQ(destroyed->pass_reads(reads, 0), PassReadResult::success);
    destroyed.reset();
}

// A producer blocked waiting for room is released by finish or disconnect
// from another thread, and keeps its read.
TEST_F(BadCallerInput, StoppingTheClientReleasesWaitingProducers) {
    const struct {
        const char* description;
        std::function<Result(Trellan&)> stop;
    } stops[] = {
            {"disconnect", [](Trellan& c) { return c.disconnect(); }},
            {"finish", [](Trellan& c) { return c.finish(0); }},
    };
    for (const auto& stop : stops) {
        SCOPED_TRACE(stop.description);
        Metadata params;
        // With no room in the queue, both producers block in their calls until something releases
        // them.
        params.insert("max_reads_queued", uint64_t{0});
        const auto client = connected_client(params);
        Read read = api_read(1, 1000);
        std::vector<Read> reads = api_reads({2, 3});
        std::atomic<int> started{0};
        // Waits of 600000 are far longer than the test allows, so only the stop can release the
        // producers.
        auto single = std::async(std::launch::async, [&] {
            ++started;
            return client->pass_read(read, 600000);
        });
        auto list = std::async(std::launch::async, [&] {
            ++started;
            return client->pass_reads(reads, 600000);
        });
        ASSERT_TRUE(wait_until([&] { return started == 2; }));
        // started only shows that the threads began; the pause gives them time to block, though
        // the expected results are the same either way.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));

        EXPECT_EQ(stop.stop(*client), Result::success);
        // Bounded waits: a producer that stays blocked fails the test instead of waiting forever.
        ASSERT_EQ(single.wait_for(std::chrono::seconds(20)), std::future_status::ready);
        ASSERT_EQ(list.wait_for(std::chrono::seconds(20)), std::future_status::ready);
        EXPECT_EQ(single.get(), PassReadResult::not_accepting_reads);
        EXPECT_EQ(list.get(), PassReadResult::not_accepting_reads);
        EXPECT_TRUE(intact(read, 1));
        ASSERT_EQ(reads.size(), 2u);
        EXPECT_TRUE(intact(reads[0], 2) && intact(reads[1], 3));
    }
}

// Producers on several threads while the connection is ended under them:
// every read is either still with its producer or comes back exactly once.
TEST_F(BadCallerInput, DisconnectWhileProducersPassReadsLosesNothing) {
    const auto client = connected_client();
    constexpr int producers = 4;
    // 4 × 40 = 160 reads, tags 1 to 160 with none shared between producers.
    constexpr uint64_t reads_each = 40;
    std::vector<std::vector<uint64_t>> accepted(producers);
    std::vector<std::vector<uint64_t>> kept(producers);
    std::atomic<uint64_t> accepted_count{0};
    std::vector<std::thread> threads;
    for (int p = 0; p < producers; ++p) {
        threads.emplace_back([&, p] {
            for (uint64_t i = 0; i < reads_each; ++i) {
                // Producer 1's first read has tag 1 × 40 + 0 + 1 = 41.
                const uint64_t tag = p * reads_each + i + 1;
                Read read = api_read(tag, 1000);
                if (client->pass_read(read, 1000) == PassReadResult::success) {
                    accepted[p].push_back(tag);
                    ++accepted_count;
                } else if (intact(read, tag)) {
                    kept[p].push_back(tag);
                }
            }
        });
    }
    // At least 20 reads accepted before disconnect, so the connection ends while producers are
    // still passing reads.
    ASSERT_TRUE(wait_until([&] { return accepted_count >= 20; }));
    EXPECT_EQ(client->disconnect(), Result::success);
    for (auto& thread : threads) {
        thread.join();
    }

    std::vector<uint64_t> all_accepted;
    size_t all_kept = 0;
    for (int p = 0; p < producers; ++p) {
        all_accepted.insert(all_accepted.end(), accepted[p].begin(), accepted[p].end());
        all_kept += kept[p].size();
    }
    // Each of the 160 reads was either accepted or refused and kept.
    EXPECT_EQ(all_accepted.size() + all_kept, producers * reads_each) << "every refused read is intact";
    EXPECT_EQ(collect(*client).count_of_tag, once_each(all_accepted));
}

// Callbacks of the caller that throw, or call back into the client.
TEST_F(BadCallerInput, CallbacksThatThrowOrCallBack) {
    {
        const auto client = make_client();
        std::atomic<int> calls{0};
        // The handler counts its calls, then throws on each.
        ASSERT_EQ(client->set_state_change_handler([&](ConnectionStatus, ConnectionStatus, std::string) {
            ++calls;
            throw std::runtime_error("handler refuses");
        }),
                  Result::success);
        // The thrown message is expected on stderr.
        testing::internal::CaptureStderr();
        ASSERT_EQ(client->connect(), Result::success);
        ASSERT_TRUE(wait_until([&] { return calls > 0; }));
        expect_reads_go_through(*client, 1);
        EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr("handler refuses"));
        // After the first throw, no further state change reaches the handler.
        EXPECT_EQ(calls, 1) << "no change is delivered after the handler threw";
    }
    {
        const auto client = make_client();
        // A raw pointer for the handler, which calls the client's getters from inside the
        // callback.
        Trellan* const self = client.get();
        std::atomic<int> calls{0};
        ASSERT_EQ(client->set_state_change_handler([&, self](ConnectionStatus, ConnectionStatus, std::string) {
            self->get_status();
            self->get_error_message();
            self->num_completed_reads();
            Metadata config;
            self->get_basecalling_config(config);
            ++calls;
        }),
                  Result::success);
        ASSERT_EQ(client->connect(), Result::success);
        expect_reads_go_through(*client, 1);
        // Waited for rather than checked at once, since the handler may still be running after
        // expect_reads_go_through returns.
        ASSERT_TRUE(wait_until([&] { return calls == 7; }));
    }
}

// Handed to set_callback_function; its exception must turn into a failed connect rather than
// escape.
void throwing_thread_start() {
    throw std::runtime_error("thread start refused");
}

TEST_F(BadCallerInput, ThreadStartCallbackThatThrowsFailsTheConnect) {
    const auto client = make_client();
    ASSERT_EQ(client->set_callback_function(&throwing_thread_start), Result::success);
    testing::internal::CaptureStderr();

    EXPECT_EQ(client->connect(), Result::failed);
    EXPECT_THAT(testing::internal::GetCapturedStderr(),
                HasSubstr("Connection error. [failed] Client worker failed: thread start refused"));
    EXPECT_EQ(client->get_status(), ConnectionStatus::disconnected);
    // The fixture gives each test a fresh server, so an empty record shows nothing was sent.
    EXPECT_THAT(server.requests(), IsEmpty());

    // nullptr clears the callback, and the same client then connects.
    ASSERT_EQ(client->set_callback_function(nullptr), Result::success);
    ASSERT_EQ(client->connect(), Result::success);
    expect_reads_go_through(*client, 1);
}

// Addresses that name no server: a result code and the reason, never a fault.
TEST_F(BadCallerInput, AddressesThatNameNoServer) {
    const std::string addresses[] = {
            "",
            "tcp://127.0.0.1:5555",  // prefixed once more, so not an endpoint
            "127.0.0.1:99999",       // no such port
            "127.0.0.1:",            // no port
            "::::",
            "ipc://" + std::string(300, 'p'),  // longer than a socket path may be
            "ipc://",
            "inproc://nobody-binds-this",
            client_test::dead_address(),
    };
    // No reconnect wait and a short query time-out, so each bad address fails quickly.
    Metadata once;
    once.insert("reconnect_timeout", uint32_t{0});
    once.insert("query_timeout", uint32_t{100});
    for (const auto& address : addresses) {
        SCOPED_TRACE("address: " + address);
        Trellan client(address, "dna_test", "", false);
        ASSERT_EQ(client.set_params(once), Result::success);
        testing::internal::CaptureStderr();
        // Either result is accepted, since some addresses fail at once and others only after the
        // time-out.
        EXPECT_THAT(client.connect(), AnyOf(Result::timed_out, Result::failed));
        // Only ends the capture; the messages vary by address.
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(client.get_status(), ConnectionStatus::error);
        EXPECT_THAT(client.get_error_message(), AnyOf(StartsWith("[timed_out] "), StartsWith("[failed] ")));
        Read read = api_read(1, 1000);
        EXPECT_EQ(client.pass_read(read, 0), PassReadResult::not_accepting_reads);
        EXPECT_TRUE(intact(read, 1));
        // disconnect from the error state succeeds and leaves the client disconnected.
        EXPECT_EQ(client.disconnect(), Result::success);
        EXPECT_EQ(client.get_status(), ConnectionStatus::disconnected);

        apps::server_query::ServerStatistics statistics;
        // Set beforehand so the check below shows a failed query leaves the output untouched.
        statistics.lifetime_reads_in = 5;
        EXPECT_THAT(apps::server_query::get_server_statistics(statistics, address, 100),
                    AnyOf(Result::timed_out, Result::failed));
        EXPECT_EQ(statistics.lifetime_reads_in, 5u);
        // Both outputs start as "old"; "oldold" afterwards means neither was written.
        std::string help = "old";
        std::string version = "old";
        testing::internal::CaptureStderr();
        EXPECT_THAT(apps::server_query::get_server_minimap_help(help, version, address, 0),
                    AnyOf(Result::timed_out, Result::failed));
        EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr("get_server_minimap_help"));
        EXPECT_EQ(help + version, "oldold");
    }
}

}  // namespace
