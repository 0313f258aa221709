// A session of the engine client against the test basecall server, one
// behaviour per test over a connected client: the registration, long reads in
// blocks, multi-block called results, sub-reads, every key and data set of a
// called read, lists as batches and raw blocks, heartbeats, the end-of-data
// notice and the disconnect.

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "engine_test_support.h"
#include "testing/called_blocks.h"
#include "testing/reads.h"
#include "testing/status_changes.h"
#include "testing/test_basecall_server.h"
#include "testing/wait.h"
#include "trellan/client.h"

namespace {

using engine_test::position_of;
using engine_test::value_of;
using ipc_tools::MessageType;
using test_server::Behaviour;
using testkit::engine_read_ptr;
using testkit::engine_reads;
using testkit::tags_of;
using testkit::wait_until;
using trellan::ClientStatus;
using vorn::data_wrappers::v2::DataSetType;

// Passed as the client's first constructor argument; the 2500-sample read in pass_long_read goes
// out as three raw blocks here (one PASS_FIRST_RAW_BLOCK, two PASS_NEXT_RAW_BLOCK), and the
// 1500-sample read 12 goes out as raw blocks rather than in a batch.
constexpr uint64_t block_size = 1000;

// Guards worker_name, which record_worker_name writes from the client's thread while the test body
// reads it on the test thread.
std::mutex worker_name_mutex;
std::string worker_name;

// Handed to the client as its last constructor argument; it stores the name of whatever thread
// calls it, and RegistrationIsTheServersAndTheWorkerIsNamed expects that to be "client_worker".
// The 16-byte buffer is the pthread name limit including the terminating NUL.
void record_worker_name() {
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof(name));
    std::lock_guard<std::mutex> lock(worker_name_mutex);
    worker_name = name;
}

// The sub-read (tag 1, sub tag 5) the server returns before read 1 itself,
// carrying what the test server's own calling never sends.
std::vector<uint8_t> sub_read_frame() {
    // Built by hand so that the called block carries duplex strands and base-mod results, which
    // SubReadCopiesItsReadWithItsOwnResults then finds on the sub-read.
    testkit::CalledBlockSpec spec;
    spec.read_tag = 1;
    spec.sub_tag = 5;
    spec.duration = 2500;
    spec.strand_id = "strand-1";
    spec.duplex_strand_1 = "strand-1a";
    spec.duplex_strand_2 = "strand-1b";
    spec.is_duplex_parent = true;
    // Alphabet, long names, context and eight probability bytes; the sub-read test reads these
    // bytes back as a uint8 data set of 4 rows by 2 columns.
    spec.base_mod = testkit::BaseModSpec{"A m", "6mA", "_", std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}};
    // Served verbatim through Behaviour::raw_frame, so the client parses it exactly like a block
    // the server called itself.
    return testkit::called_block_frame(spec);
}

// read.datasets.at throws std::out_of_range when the data set is absent, so a missing sequence or
// qstring fails the calling test instead of yielding an empty string.
std::string text_of(const interfaces::ReadHolder& read, dataset id) {
    const auto& data = read.datasets.at(id);
    return *data.text;
}

// A client registered with barcoding and alignment, so that the server's
// called reads carry every result, and a change handler.
class ConnectedEngineClient : public ::testing::Test {
protected:
    // The handler is registered here rather than in SetUp so that the transitions produced by the
    // connect in SetUp are recorded as well.
    ConnectedEngineClient() : client(block_size, 100, 10, true, &record_worker_name) {
        client.get_connection_state().register_change_handler(testkit::engine_handler(statuses));
    }

    void SetUp() override {
        // Connects with a 2000 ms query time-out; ASSERT_EQ inside SetUp ends the test before its
        // body runs if the client is not connected.
        client.connect(server.address(), 2000, 10, engine_test::test_connection_info(true));
        ASSERT_EQ(client.get_connection_state().get_status(), ClientStatus::connected);
    }

    // Waits until @p count reads are completed, then takes them.
    interfaces::ReadList completed(size_t count) {
        // Uses >= and EXPECT rather than ASSERT, so on a time-out the failure is logged and
        // whatever has completed so far is still taken and returned.
        EXPECT_TRUE(wait_until([&] { return client.num_completed_reads() >= count; }));
        return engine_test::take_completed(client);
    }

    // A long read 1, cut into three blocks and called back in three; the
    // server returns one of its sub-reads first. Read 1, then its sub-read.
    interfaces::ReadList pass_long_read() {
        // A count of 1 makes only the first pull return the sub-read frame; the pulls after it get
        // the server's normal called blocks for read 1.
        server.add_rule(MessageType::GET_FIRST_CALLED_BLOCK, Behaviour::raw_frame(sub_read_frame()), 1);
        auto long_read = engine_read_ptr(1, 2500);
        EXPECT_EQ(client.pass_read(*long_read, 1000), trellan::PassReadResult::success);
        EXPECT_TRUE(long_read->metadata.empty()) << "the read's content moved into the engine";
        interfaces::ReadList out = completed(2);
        // The sub-read's tag is the read tag and sub tag joined by a dot, and it arrives after its
        // parent read.
        EXPECT_EQ(tags_of(out), (std::vector<std::string>{"1", "1.5"}));
        return out;
    }

    // Declared before client, so the server is destroyed after it and is still running while the
    // client shuts down.
    test_server::TestBasecallServer server;
    testkit::StatusChanges statuses;
    trellan::Client client;
};

TEST_F(ConnectedEngineClient, RegistrationIsTheServersAndTheWorkerIsNamed) {
    EXPECT_EQ(client.get_connected_info().client_uid, "client-1");
    // Both values come from the server's registration reply, not from anything the client was
    // configured with.
    EXPECT_EQ(client.get_basecalling_config().model_stride, 5u);
    EXPECT_EQ(client.get_alignment_sam_header(), "@SQ\tSN:ref\tLN:1000\tUR:/tmp/engine-test-ref.mmi\n");
    // The worker has written the name by now, because the client has already connected.
    std::lock_guard<std::mutex> lock(worker_name_mutex);
    EXPECT_EQ(worker_name, "client_worker");
}

TEST_F(ConnectedEngineClient, LongReadGoesOutInBlocksAndComesBackInBlocks) {
    const interfaces::ReadList out = pass_long_read();
    ASSERT_EQ(out.size(), 2u);
    // With 2500 samples and blocks of 1000: one first block, then two next blocks of 1000 and 500
    // samples.
    EXPECT_EQ(server.requests(MessageType::PASS_FIRST_RAW_BLOCK).size(), 1u);
    EXPECT_EQ(server.requests(MessageType::PASS_NEXT_RAW_BLOCK).size(), 2u);
    for (const auto& request : server.requests(MessageType::GET_FIRST_CALLED_BLOCK)) {
        EXPECT_EQ(request.value, 1u) << "moves are requested";
        EXPECT_EQ(request.client_id, "client-1");
    }
    // The called result for read 1 comes back in three blocks, so after the first pull there are
    // two further pulls, each naming the strand returned in the first block.
    const auto next_blocks = server.requests(MessageType::GET_NEXT_CALLED_BLOCK);
    ASSERT_EQ(next_blocks.size(), 2u);
    for (const auto& request : next_blocks) {
        EXPECT_EQ(request.value, 1u);
        EXPECT_EQ(request.text, "strand-1");
    }
}

// Every key a called read always gets, and the optional ones the server sent.
TEST_F(ConnectedEngineClient, CalledReadCarriesEveryKeyAndDataSet) {
    const interfaces::ReadList out = pass_long_read();
    ASSERT_EQ(out.size(), 2u);
    const interfaces::ReadHolder& read = *out.front();
    for (const char* key : {"strand_id",
                            "is_duplex_parent",
                            "duration",
                            "start_time",
                            "num_dravik_events",
                            "basecall_type",
                            "model_version_id",
                            "modbase_model_version_id",
                            "mean_qscore",
                            "model_stride",
                            "median",
                            "med_abs_dev",
                            "trimmed_samples",
                            "trimmed_duration",
                            "num_events",
                            "trimmed_events",
                            "sequence_length",
                            "scaling_median",
                            "scaling_med_abs_dev",
                            "scaling_version",
                            "trim_front",
                            "trim_rear",
                            "barcode_score",
                            "barcode_kit",
                            "barcode_arrangement",
                            "barcode_variant",
                            "barcode_front_score",
                            "barcode_front_foundseq_length",
                            "barcode_front_begin_index",
                            "barcode_rear_score",
                            "barcode_rear_foundseq_length",
                            "barcode_rear_end_index",
                            "alignment_sam_record",
                            "alignment_bed_lines",
                            "alignment_genome",
                            "alignment_num_alignments",
                            "base_mod_alphabet",
                            "base_mod_long_names"}) {
        EXPECT_TRUE(read.metadata.exists(key)) << key;
    }
    // These values come from the server's own calling of read 1, so each result data set below has
    // one entry per called base.
    EXPECT_EQ(value_of<uint64_t>(read, "duration"), 2500u);
    EXPECT_EQ(value_of<uint64_t>(read, "sequence_length"), 500u);
    EXPECT_EQ(value_of<uint64_t>(read, "num_events"), 500u);
    EXPECT_EQ(value_of<std::string>(read, "barcode_kit"), "TEST-KIT-1");
    EXPECT_EQ(value_of<int32_t>(read, "barcode_rear_end_index"), 500);
    // The key exists with an empty value while base_mod_context and the probability data set are
    // left out; only the sub-read's hand-built frame fills them.
    EXPECT_EQ(value_of<std::string>(read, "base_mod_alphabet"), "");
    EXPECT_FALSE(read.metadata.exists("base_mod_context"));
    EXPECT_EQ(value_of<std::string>(read, "alignment_bed_lines"), "ref\t100\t600\tread-1\t0\t+");
    EXPECT_EQ(text_of(read, dataset::sequence).size(), 500u);
    EXPECT_EQ(text_of(read, dataset::qstring).size(), 500u);
    EXPECT_EQ(read.datasets.at(dataset::movement).count, 500u);
    EXPECT_EQ(read.datasets.at(dataset::align_results).count, 1u);
    EXPECT_EQ(read.datasets.count(dataset::base_mod_probs), 0u);
    // The raw samples stay on the called read next to the results.
    EXPECT_EQ(read.datasets.count(dataset::raw_data), 1u);
}

// A copy of its read (raw data, read id) with its own results.
TEST_F(ConnectedEngineClient, SubReadCopiesItsReadWithItsOwnResults) {
    const interfaces::ReadList out = pass_long_read();
    ASSERT_EQ(out.size(), 2u);
    // The sub-read is last because, in the order checked in pass_long_read, it follows its parent.
    const interfaces::ReadHolder& sub_read = *out.back();
    EXPECT_EQ(sub_read.read_tag, 1u);
    EXPECT_EQ(sub_read.sub_tag, 5u);
    EXPECT_EQ(value_of<std::string>(sub_read, "read_id"), "read-1");
    // The sub-read holds every one of the parent's 2500 raw samples, not only the samples of one
    // block.
    EXPECT_EQ(sub_read.datasets.at(dataset::raw_data).count, 2500u);
    EXPECT_EQ(value_of<std::string>(sub_read, "duplex_strand_1"), "strand-1a");
    EXPECT_EQ(value_of<std::string>(sub_read, "duplex_strand_2"), "strand-1b");
    EXPECT_TRUE(value_of<bool>(sub_read, "is_duplex_parent"));
    EXPECT_EQ(value_of<std::string>(sub_read, "base_mod_alphabet"), "A m");
    EXPECT_EQ(value_of<std::string>(sub_read, "base_mod_long_names"), "6mA");
    EXPECT_EQ(value_of<std::string>(sub_read, "base_mod_context"), "_");
    const auto& probs = sub_read.datasets.at(dataset::base_mod_probs);
    EXPECT_EQ(probs.type, DataSetType::uint8);
    EXPECT_EQ(probs.rows, 4u);
    EXPECT_EQ(probs.cols, 2u);
    // Count is rows times columns, 4 × 2 = 8, matching the eight bytes given in sub_read_frame.
    EXPECT_EQ(probs.count, 8u);
    EXPECT_EQ(text_of(sub_read, dataset::sequence), "ACGT");
}

// A long read as raw blocks, two reads in one batch, a short read straight
// back without being sent.
TEST_F(ConnectedEngineClient, ListGoesOutAsBatchesAndRawBlocks) {
    // Reads 10 and 11 fit one batch, 12 is long enough for raw blocks, and the 50-sample read 13
    // comes back uncalled without ever reaching the server.
    interfaces::ReadList list = engine_reads({{10, 300}, {11, 400}, {12, 1500}, {13, 50}});
    ASSERT_EQ(client.pass_reads(list, 1000), trellan::PassReadResult::success);
    // pass_reads takes every read out of the list it is given, leaving it empty.
    EXPECT_TRUE(list.empty());
    const interfaces::ReadList out = completed(4);
    // Keyed by tag, so the check does not depend on the order in which reads complete.
    std::map<uint64_t, bool> has_sequence;
    for (const auto& completed_read : out) {
        has_sequence[completed_read->read_tag] = engine_test::is_called(*completed_read);
    }
    EXPECT_EQ(has_sequence, (std::map<uint64_t, bool>{{10, true}, {11, true}, {12, true}, {13, false}}));
    const auto batches = server.requests(MessageType::PASS_READ_BATCH);
    ASSERT_EQ(batches.size(), 1u);
    ASSERT_EQ(batches[0].blocks.size(), 2u);
    EXPECT_EQ(batches[0].blocks[0].read_tag, 10u);
    EXPECT_EQ(batches[0].blocks[1].read_tag, 11u);
    // back() is checked because read 12 is the only read in this test that goes out as raw blocks.
    EXPECT_EQ(server.requests(MessageType::PASS_FIRST_RAW_BLOCK).back().blocks[0].read_tag, 12u);
}

// A quiet second brings a heartbeat under the client's identifier.
TEST_F(ConnectedEngineClient, QuietConnectionSendsHeartbeats) {
    // Counting first means that pings already sent before this test step cannot satisfy the wait
    // below.
    const size_t pings_before = server.requests(MessageType::HEARTBEAT_PING).size();
    ASSERT_TRUE(wait_until([&] { return server.requests(MessageType::HEARTBEAT_PING).size() > pings_before; },
                           std::chrono::seconds(5)));
    EXPECT_EQ(server.requests(MessageType::HEARTBEAT_PING).back().client_id, "client-1");
}

// The server holds a read back for a while, so NO_MORE_DATA goes out while it
// is in flight; the read still comes back called.
TEST_F(ConnectedEngineClient, FinishWithAReadInFlightSendsTheEndOfDataThenDisconnects) {
    // Completing these first puts a PASS_READ_BATCH in the request log for the NO_MORE_DATA notice
    // to be ordered against.
    interfaces::ReadList batch = engine_reads({{10, 300}, {11, 400}});
    ASSERT_EQ(client.pass_reads(batch, 1000), trellan::PassReadResult::success);
    completed(2);
    // For the next 2000 pulls the server answers NONE_PENDING, which keeps read 20 in flight.
    server.add_rule(MessageType::GET_FIRST_CALLED_BLOCK, Behaviour::reply(MessageType::NONE_PENDING), 2000);
    auto last_read = engine_read_ptr(20, 600);
    ASSERT_EQ(client.pass_read(*last_read, 1000), trellan::PassReadResult::success);
    const size_t pulls_before = server.requests(MessageType::GET_FIRST_CALLED_BLOCK).size();
    // Waiting for a new pull makes sure read 20 has been sent and is being waited on before the
    // client is told to finish.
    ASSERT_TRUE(wait_until([&] { return server.requests(MessageType::GET_FIRST_CALLED_BLOCK).size() > pulls_before; }));
    // finish_by(0) returns true here, and the read still held by the server comes back afterwards.
    EXPECT_TRUE(client.finish_by(0));
    const interfaces::ReadList out = completed(1);
    EXPECT_EQ(tags_of(out), (std::vector<std::string>{"20"}));
    EXPECT_TRUE(engine_test::is_called(*out.front()));

    const std::vector<std::string> names = server.request_names();
    EXPECT_EQ(std::count(names.begin(), names.end(), "NO_MORE_DATA"), 1);
    // The single notice comes after the batch, and DISCONNECT is the last request the server sees,
    // sent under the same client identifier.
    const int notice = position_of(names, "NO_MORE_DATA");
    EXPECT_GT(notice, position_of(names, "PASS_READ_BATCH"));
    EXPECT_EQ(names.back(), "DISCONNECT");
    EXPECT_EQ(server.requests(MessageType::DISCONNECT).front().client_id, "client-1");
    EXPECT_EQ(server.requests(MessageType::NO_MORE_DATA).front().client_id, "client-1");

    EXPECT_EQ(client.get_connection_state().get_status(), ClientStatus::disconnected);
    // Once finished and disconnected, the client refuses new reads instead of queuing them.
    EXPECT_EQ(client.pass_read(*engine_read_ptr(30, 500), 0), trellan::PassReadResult::not_accepting_reads);
}

}  // namespace
