// The engine client's answers to passing reads, and how its worker ends:
// refused handshakes, failed exchanges, exceptions, finish_by limits,
// disconnect and destruction.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <boost/log/core/core.hpp>
#include <boost/log/expressions/message.hpp>
#include <boost/log/sinks/basic_sink_backend.hpp>
#include <boost/log/sinks/sync_frontend.hpp>
#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include "common/concrete_state_logger.h"
#include "common/contract.h"
#include "common/state_formatter.h"
#include "engine_test_support.h"
#include "read_buffer_test_support.h"
#include "testing/reads.h"
#include "testing/status_changes.h"
#include "testing/test_basecall_server.h"
#include "testing/wait.h"
#include "trellan/client.h"

namespace {

using engine_test::error_text;
using engine_test::is_called;
using engine_test::take_completed;
using engine_test::test_connection_info;
using ipc_tools::MessageType;
using test_server::Behaviour;
using testkit::engine_read_ptr;
using testkit::engine_reads;
using testkit::tags_of;
using testkit::wait_until;
using trellan::ClientStatus;
using trellan::PassReadResult;

// Passed to connect as its timeout in milliseconds.
constexpr uint32_t query_timeout_ms = 2000;

// While it lives, hands the message of every log record to a function, on
// the thread that writes the record, before the record's statement returns.
class LogCallback {
public:
    // The sink is synchronous, so the callback runs on the logging thread before the log statement
    // returns, which the refused-configuration test relies on.
    explicit LogCallback(std::function<void(const std::string&)> call)
            : m_sink(boost::make_shared<Sink>(boost::make_shared<Backend>(std::move(call)))) {
        boost::log::core::get()->add_sink(m_sink);
    }
    // Removing the sink stops calls into a callback whose captured locals are about to go.
    ~LogCallback() { boost::log::core::get()->remove_sink(m_sink); }
    LogCallback(const LogCallback&) = delete;
    LogCallback& operator=(const LogCallback&) = delete;

private:
    class Backend : public boost::log::sinks::basic_sink_backend<boost::log::sinks::synchronized_feeding> {
    public:
        explicit Backend(std::function<void(const std::string&)> call) : m_call(std::move(call)) {}
        // Records without a message attribute are skipped.
        void consume(const boost::log::record_view& record) {
            if (const auto message = record[boost::log::expressions::smessage]) {
                m_call(message.get());
            }
        }

    private:
        std::function<void(const std::string&)> m_call;
    };
    using Sink = boost::log::sinks::synchronous_sink<Backend>;

    // The same sink pointer is needed to remove it in the destructor.
    boost::shared_ptr<Sink> m_sink;
};

// Value 4 is one past bad_read, the last named value.
TEST(PassReadResult, TextForms) {
    EXPECT_EQ(trellan::to_string(PassReadResult::success), "success");
    EXPECT_EQ(trellan::to_string(PassReadResult::not_accepting_reads), "not_accepting_reads");
    EXPECT_EQ(trellan::to_string(PassReadResult::queue_full), "queue_full");
    EXPECT_EQ(trellan::to_string(PassReadResult::bad_read), "bad_read");
    try {
        trellan::to_string(static_cast<PassReadResult>(4));
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "unrecognised PassReadResult");
    }
}

// Before connect the client refuses reads. A refused read keeps its metadata. With nothing
// pending, finish_by(0) succeeds at once, and disconnect on a never-connected client is harmless.
TEST(Client, ANewClientAcceptsNothingAndFinishesAtOnce) {
    trellan::Client client(1000, 100, 7, false, nullptr);
    std::vector<common::diagnostics::state::StateRecord> records;
    common::diagnostics::state::detail::ConcreteStateLogger logger(records);
    client.report_state(logger);
    // The report as callers read it, whole: the client's entries, then those
    // of its buffer (made with the buffer's defaults until connect()).
    EXPECT_EQ(common::diagnostics::state::JsonFormatter()(records),
              "\n{\n"
              "    \"m_client_connection_state\": \"disconnected\",\n"
              "    \"m_accept_data\": false,\n"
              "    \"m_max_read_failures\": 7,\n"
              "    \"ReadBuffer\": {\n" +
                      read_buffer_test::new_buffer_report_members("        ") + "    }\n}");

    auto read = engine_read_ptr(1, 500);
    EXPECT_EQ(client.pass_read(*read, 0), PassReadResult::not_accepting_reads);
    EXPECT_FALSE(read->metadata.empty());
    EXPECT_TRUE(client.finish_by(0));
    client.disconnect();
    EXPECT_EQ(client.get_connection_state().get_status(), ClientStatus::disconnected);
    EXPECT_FALSE(client.connection_status_is_active());
}

// With a limit of 0 every sent read is refused. pass_read waits for its timeout of 50 ms before
// answering queue_full. pass_reads leaves the whole list with the caller in its order.
TEST(Client, AFullQueueAnswersQueueFullAfterTheWait) {
    test_server::TestBasecallServer server;
    // A limit of 0 units: there is never room.
    trellan::Client client(1000, 0, 10, false, nullptr);
    client.connect(server.address(), query_timeout_ms, 10, test_connection_info());
    ASSERT_EQ(client.get_connection_state().get_status(), ClientStatus::connected);

    auto read = engine_read_ptr(1, 500);
    EXPECT_EQ(client.pass_read(*read, 0), PassReadResult::queue_full);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(client.pass_read(*read, 50), PassReadResult::queue_full);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(50));
    EXPECT_FALSE(read->metadata.empty()) << "a refused read stays with its caller";

    interfaces::ReadList list = engine_reads({{2, 300}, {3, 99}});
    EXPECT_EQ(client.pass_reads(list, 0), PassReadResult::queue_full);
    EXPECT_EQ(tags_of(list), (std::vector<std::string>{"2", "3"}));

    // A short read is never sent, so it needs no room.
    auto short_read = engine_read_ptr(4, 99);
    EXPECT_EQ(client.pass_read(*short_read, 0), PassReadResult::success);
    // The short read comes straight back among the completed reads.
    EXPECT_EQ(tags_of(take_completed(client)), (std::vector<std::string>{"4"}));
}

// Answering every pull with NONE_PENDING keeps read 5 submitted. The wait makes sure it is in
// flight before the second read with tag 5 arrives.
TEST(Client, ASecondReadUnderATagInFlightIsABadRead) {
    test_server::TestBasecallServer server;
    server.add_rule(MessageType::GET_FIRST_CALLED_BLOCK, Behaviour::reply(MessageType::NONE_PENDING));
    trellan::Client client(1000, 100, 10, false, nullptr);
    client.connect(server.address(), query_timeout_ms, 10, test_connection_info());
    auto first = engine_read_ptr(5, 500);
    ASSERT_EQ(client.pass_read(*first, 0), PassReadResult::success);
    ASSERT_TRUE(wait_until([&] { return client.get_read_buffer()->num_submitted_reads() == 1; }));

    auto second = engine_read_ptr(5, 700);
    EXPECT_EQ(client.pass_read(*second, 0), PassReadResult::bad_read);
    // Tag 6 appears twice in one list, so the batch is a bad_read even though no read with tag 6
    // is in flight, and the list stays whole.
    interfaces::ReadList list = engine_reads({{6, 300}, {7, 300}, {6, 400}});
    EXPECT_EQ(client.pass_reads(list, 0), PassReadResult::bad_read);
    EXPECT_EQ(tags_of(list), (std::vector<std::string>{"6", "7", "6"}));
}

// The server answers CONNECT with INVALID_CONFIG. The worker tries once, stores the error and
// never sends DISCONNECT.
TEST(Client, ARefusedConfigurationEndsTheWorkerAfterOneAttempt) {
    test_server::TestBasecallServer server;
    server.add_rule(MessageType::CONNECT, Behaviour::reply(MessageType::INVALID_CONFIG));
    testkit::StatusChanges statuses;
    trellan::Client client(1000, 100, 10, false, nullptr);
    client.get_connection_state().register_change_handler(testkit::engine_handler(statuses));
    // The worker stores its error before it logs it: when the line is
    // written, the change to `error` has been made and reaches the handler.
    std::vector<std::string> at_log_line;
    const LogCallback on_log([&](const std::string& message) {
        if (message.rfind("Connection error. ", 0) == 0) {
            // This runs on the worker thread inside the log statement. Waiting for delivery there
            // shows the change to error was already made when the line was written.
            client.get_connection_state().wait_for_delivery();
            at_log_line = {message, statuses.changes().back(), statuses.errors().back()};
        }
    });
    client.connect(server.address(), query_timeout_ms, 10, test_connection_info());

    // connect() returns only once the final status is stored.
    EXPECT_EQ(client.get_connection_state().get_status(), ClientStatus::error);
    const std::string refusal =
            "[basecall_config_unavailable] Could not register on server (connection refused, the requested "
            "basecall config is not currently loaded \"dna_test\").";
    EXPECT_EQ(error_text(client), refusal);
    EXPECT_EQ(at_log_line, (std::vector<std::string>{"Connection error. " + refusal, "connecting>error", refusal}));
    EXPECT_EQ(server.requests(MessageType::CONNECT).size(), 1u);
    EXPECT_TRUE(server.requests(MessageType::DISCONNECT).empty());
    EXPECT_EQ(client.pass_read(*engine_read_ptr(1, 500), 0), PassReadResult::not_accepting_reads);

    client.disconnect();
    EXPECT_EQ(client.get_connection_state().get_status(), ClientStatus::disconnected);
    EXPECT_EQ(error_text(client), "[no_error] ");
    // Seven changes: five handshake steps, the error, and the disconnect that clears it.
    ASSERT_TRUE(wait_until([&] { return statuses.changes().size() == 7; }));
    EXPECT_EQ(statuses.changes(),
              (std::vector<std::string>{"disconnected>preparing_connection", "preparing_connection>loading_config",
                                        "loading_config>loading_alignment_index",
                                        "loading_alignment_index>loading_bed_file", "loading_bed_file>connecting",
                                        "connecting>error", "error>disconnected"}));
    EXPECT_EQ(statuses.errors().back(), "[no_error] ");

    // An engine client connects once; the public layer makes a new one for every connect.
    common::contract::set_contract_violation_policy(common::contract::ContractViolationPolicy::throw_exception);
    // A second connect on the same client is a contract violation.
    EXPECT_THROW(client.connect(server.address(), query_timeout_ms, 10, test_connection_info()),
                 common::contract::ContractViolation);
}

// Answering the first pull with BATCH_ACCEPTED makes the exchange fail with invalid_response. All
// three reads, sent or still queued, must come back uncalled before the change to error is
// delivered.
TEST(Client, AFailedExchangeHandsBackEveryReadBeforeTheErrorAndDisconnects) {
    test_server::TestBasecallServer server;
    server.add_rule(MessageType::GET_FIRST_CALLED_BLOCK, Behaviour::reply(MessageType::BATCH_ACCEPTED));
    trellan::Client client(1000, 100, 10, false, nullptr);
    // Counts the reads handed back when the status turns to `error`.
    std::atomic<uint64_t> completed_at_error{UINT64_MAX};
    client.get_connection_state().register_change_handler(
            [&](ClientStatus, std::shared_ptr<trellan::ClientConnectionStateSnapshot> now) {
                if (now->get_status() == ClientStatus::error) {
                    completed_at_error = client.num_completed_reads();
                }
            });
    client.connect(server.address(), query_timeout_ms, 10, test_connection_info());
    ASSERT_EQ(client.get_connection_state().get_status(), ClientStatus::connected);

    // One raw-block unit goes out and fails at its pull; the batch behind it
    // is still queued.
    interfaces::ReadList list = engine_reads({{1, 1500}, {2, 300}, {3, 400}});
    ASSERT_EQ(client.pass_reads(list, 0), PassReadResult::success);
    ASSERT_TRUE(wait_until([&] { return client.get_connection_state().get_status() == ClientStatus::error; }));
    EXPECT_EQ(error_text(client), "[invalid_response] Failed to pull from server, invalid reply: BATCH_ACCEPTED");

    ASSERT_TRUE(wait_until([&] { return completed_at_error != UINT64_MAX; }));
    // The handler ran on the notifier thread after the error was stored. A count of 3 shows every
    // read was already handed back by then.
    EXPECT_EQ(completed_at_error, 3u);
    const interfaces::ReadList out = take_completed(client);
    EXPECT_EQ(tags_of(out), (std::vector<std::string>{"1", "2", "3"}));
    EXPECT_TRUE(std::none_of(out.begin(), out.end(), [](const auto& read) { return is_called(*read); }));

    // The worker sends DISCONNECT after storing the error.
    ASSERT_TRUE(wait_until([&] { return !server.requests(MessageType::DISCONNECT).empty(); }));
    EXPECT_EQ(server.request_names().back(), "DISCONNECT");
    EXPECT_EQ(server.requests(MessageType::DISCONNECT).front().client_id, "client-1");
    EXPECT_EQ(client.pass_read(*engine_read_ptr(9, 500), 0), PassReadResult::not_accepting_reads);
    // finish_by reports false because the reads returned uncalled.
    EXPECT_FALSE(client.finish_by(0)) << "the reads came back uncalled";

    client.disconnect();
    EXPECT_EQ(client.get_connection_state().get_status(), ClientStatus::disconnected);
    EXPECT_EQ(error_text(client), "[no_error] ");
}

// The changes are read right after the scope with no wait, so destruction must deliver the final
// connected>disconnected itself and send DISCONNECT for client-1.
TEST(Client, DestroyingAConnectedClientSendsDisconnectAndDeliversTheLastChange) {
    test_server::TestBasecallServer server;
    testkit::StatusChanges statuses;
    {
        trellan::Client client(1000, 100, 10, false, nullptr);
        client.get_connection_state().register_change_handler(testkit::engine_handler(statuses));
        client.connect(server.address(), query_timeout_ms, 10, test_connection_info());
        ASSERT_EQ(client.get_connection_state().get_status(), ClientStatus::connected);
    }
    ASSERT_FALSE(statuses.changes().empty());
    EXPECT_EQ(statuses.changes().back(), "connected>disconnected");
    EXPECT_EQ(statuses.errors().back(), "[no_error] ");
    EXPECT_EQ(server.request_names().back(), "DISCONNECT");
    EXPECT_EQ(server.requests(MessageType::DISCONNECT).front().client_id, "client-1");
}

// Every pull gets NONE_PENDING, so the read never completes. finish_by(1) sends NO_MORE_DATA once,
// gives up after its one-second limit, disconnects, and returns the read uncalled.
TEST(Client, FinishByGivesUpAfterItsLimitAndHandsTheReadBackUncalled) {
    test_server::TestBasecallServer server;
    server.add_rule(MessageType::GET_FIRST_CALLED_BLOCK, Behaviour::reply(MessageType::NONE_PENDING));
    trellan::Client client(1000, 100, 10, false, nullptr);
    client.connect(server.address(), query_timeout_ms, 10, test_connection_info());
    auto read = engine_read_ptr(1, 500);
    ASSERT_EQ(client.pass_read(*read, 0), PassReadResult::success);

    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(client.finish_by(1));
    // Eleven polls of 100 ms.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1100));
    EXPECT_EQ(client.get_connection_state().get_status(), ClientStatus::disconnected);
    EXPECT_EQ(server.request_names().back(), "DISCONNECT");
    EXPECT_EQ(server.requests(MessageType::NO_MORE_DATA).size(), 1u);

    const interfaces::ReadList out = take_completed(client);
    EXPECT_EQ(tags_of(out), (std::vector<std::string>{"1"}));
    EXPECT_FALSE(is_called(*out.front()));
    EXPECT_EQ(client.pass_read(*engine_read_ptr(2, 500), 0), PassReadResult::not_accepting_reads);
}

// A read exchange that fails in a way the engine does not expect.
class ThrowingExchange : public trellan::AbstractReadProcessingProtocol {
public:
    explicit ThrowingExchange(std::function<void()> raise) : m_raise(std::move(raise)) {}
    trellan::ErrorState process_reads(trellan::ReadBuffer*, trellan::RequestBrokerAdapter*) override {
        m_raise();
        return {};
    }
    void stop() override {}
    void set_connection_id(std::string) override {}
    void set_enable_moves(bool) override {}
    void set_no_more_data() override {}

private:
    std::function<void()> m_raise;
};

// The exchange throws a std::runtime_error in one case and fails a contract check under the throw
// policy in the other. Either way the worker ends with status error, sends DISCONNECT and stops
// accepting reads. The first case reports the exception's text; the second reports the
// unknown-exception text.
TEST(Client, AnExceptionInTheWorkerEndsItThroughTheNormalExitSequence) {
    common::contract::set_contract_violation_policy(common::contract::ContractViolationPolicy::throw_exception);
    struct Case {
        std::function<void()> raise;
        std::string error;
    };
    const std::vector<Case> cases = {
            {[] { throw std::runtime_error("exchange broke"); }, "[failed] Client worker failed: exchange broke"},
            {[] { CONTRACT_CHECK(false, "a broken promise"); },
             "[failed] Client worker failed with an unknown exception."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        test_server::TestBasecallServer server;
        trellan::Client client(1000, 100, 10, false, nullptr);
        client.set_read_processing_protocol(std::make_shared<ThrowingExchange>(c.raise));
        client.connect(server.address(), query_timeout_ms, 10, test_connection_info());
        // The worker ends on its own thread, so the test waits until the status is no longer
        // active before checking it.
        ASSERT_TRUE(wait_until([&] { return !client.connection_status_is_active(); }));
        EXPECT_EQ(client.get_connection_state().get_status(), ClientStatus::error);
        EXPECT_EQ(error_text(client), c.error);
        ASSERT_TRUE(wait_until([&] { return !server.requests(MessageType::DISCONNECT).empty(); }));
        EXPECT_EQ(client.pass_read(*engine_read_ptr(1, 500), 0), PassReadResult::not_accepting_reads);
    }
}

}  // namespace
