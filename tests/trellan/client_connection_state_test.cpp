// The connection state: text forms, each row of the transitions as designed,
// and the order and content of change notifications on the notifier thread.

#include "trellan/client_connection_state.h"

#include <pthread.h>

#include <memory>
#include <mutex>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "common/contract.h"
#include "common/synchronisation.h"
#include "tests/common/trace_test_support.h"

namespace {

using trellan::ClientConnectionState;
using trellan::ClientConnectionStateSnapshot;
using trellan::ClientStatus;
using trellan::ConnectionError;
using trellan::ErrorState;

// What one delivery carried, and on which thread it ran.
struct Delivery {
    // The status the handler received as its first argument, that is, the one the change left.
    ClientStatus previous;
    // Read from the snapshot, so it is the status after the change.
    ClientStatus status;
    ConnectionError code;
    std::string message;
    // Filled by pthread_getname_np on the thread that ran the handler, so the test can check which
    // thread delivered.
    std::string thread_name;
};

// Collects deliveries from the notifier thread so the test thread can read them later. It must
// outlive every ClientConnectionState whose handler it gave out, because the handler captures
// this; the tests declare it before the state's scope.
class DeliveryLog {
public:
    trellan::ConnectionStateChangeHandler handler() {
        return [this](ClientStatus previous, std::shared_ptr<ClientConnectionStateSnapshot> snapshot) {
            // Sixteen bytes is the size pthread_getname_np needs for a Linux thread name with its
            // terminator. "conn_state_ntfy" has 15 characters and fits.
            char name[16] = {};
            pthread_getname_np(pthread_self(), name, sizeof(name));
            // Naming is done before the lock; only the push onto the shared vector must be guarded
            // against deliveries() on the test thread.
            std::lock_guard<std::mutex> lock(m_mutex);
            m_deliveries.push_back({previous, snapshot->get_status(), snapshot->get_error_state().code,
                                    snapshot->get_error_state().message, name});
        };
    }

    // Returns a copy taken under the lock, so the caller can iterate while the notifier may still
    // append.
    std::vector<Delivery> deliveries() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_deliveries;
    }

private:
    // Mutable so that the const deliveries() can lock it.
    mutable std::mutex m_mutex;
    std::vector<Delivery> m_deliveries;
};

// A path of allowed changes from a new state to each status.
void drive_to(ClientConnectionState& state, ClientStatus target) {
    // Each step is an allowed change from the one before it. The first step is
    // preparing_connection, which every status but error may enter. So the path works from a new
    // state and also from any handshake status, which the repeat tests rely on. It does not work
    // from error.
    static const std::vector<ClientStatus> handshake = {
            ClientStatus::preparing_connection, ClientStatus::loading_config, ClientStatus::loading_alignment_index,
            ClientStatus::loading_bed_file,     ClientStatus::connecting,     ClientStatus::connected};
    // Nothing to do, since a new state is already disconnected.
    if (target == ClientStatus::disconnected) {
        return;
    }
    // Error can only be entered through set_error, and preparing_connection is the shortest
    // allowed way there from disconnected.
    if (target == ClientStatus::error) {
        state.set_status(ClientStatus::preparing_connection);
        state.set_error({ConnectionError::failed, "driven"});
        return;
    }
    // For example, a target of loading_bed_file sets preparing_connection, loading_config,
    // loading_alignment_index and loading_bed_file, then returns. Connected takes all six steps.
    for (const ClientStatus status : handshake) {
        state.set_status(status);
        if (status == target) {
            return;
        }
    }
}

// With the throw policy, a refused change raises ContractViolation, which the tests catch and
// check.
class ClientConnectionStateTest : public ::testing::Test {
protected:
    void SetUp() override {
        common::contract::set_contract_violation_policy(common::contract::ContractViolationPolicy::throw_exception);
    }
};

// The vector index must equal each enumerator's underlying value, because the loop casts the index
// to the enum. The stream operator and to_string must give the same text.
TEST(ClientStatusText, NamesOfEveryValueAndTheirLimits) {
    const std::vector<std::string> status_names = {
            "disconnected",     "preparing_connection", "loading_config", "loading_alignment_index",
            "loading_bed_file", "connecting",           "connected",      "error"};
    // The bound of 8 matches the eight statuses; ConnectionError has twelve.
    for (int32_t value = 0; value < 8; ++value) {
        std::ostringstream out;
        out << static_cast<ClientStatus>(value);
        EXPECT_EQ(trellan::to_string(static_cast<ClientStatus>(value)), status_names[value]);
        EXPECT_EQ(out.str(), status_names[value]);
    }
    const std::vector<std::string> code_names = {"no_error",
                                                 "bad_request",
                                                 "bad_reply",
                                                 "timed_out",
                                                 "invalid_response",
                                                 "basecall_config_unavailable",
                                                 "barcode_kit_unavailable",
                                                 "align_index_unavailable",
                                                 "bed_file_unavailable",
                                                 "invalid_aligner_options",
                                                 "file_load_timeout",
                                                 "failed"};
    for (int32_t value = 0; value < 12; ++value) {
        std::ostringstream out;
        out << static_cast<ConnectionError>(value);
        EXPECT_EQ(trellan::to_string(static_cast<ConnectionError>(value)), code_names[value]);
        EXPECT_EQ(out.str(), code_names[value]);
    }

    std::ostringstream out;
    // One value below and one above the named range. Both to_string and operator<< must throw
    // runtime_error with the fixed text.
    for (const int32_t outside : {-1, 8}) {
        try {
            trellan::to_string(static_cast<ClientStatus>(outside));
            ADD_FAILURE() << outside;
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "unrecognised ClientStatus value");
        }
        EXPECT_THROW(out << static_cast<ClientStatus>(outside), std::runtime_error);
    }
    for (const int32_t outside : {-1, 12}) {
        try {
            trellan::to_string(static_cast<ConnectionError>(outside));
            ADD_FAILURE() << outside;
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "unrecognised ConnectionError value");
        }
        EXPECT_THROW(out << static_cast<ConnectionError>(outside), std::runtime_error);
    }
}

TEST(ClientStatusText, ErrorStatesAndTransitions) {
    // A default ErrorState prints as its bracketed code, a space and an empty message.
    EXPECT_EQ(trellan::to_string(ErrorState{}), "[no_error] ");
    const ErrorState timed_out{ConnectionError::timed_out, "Timeout waiting for reply to request: CONNECT"};
    std::ostringstream out;
    out << timed_out;
    EXPECT_EQ(out.str(), "[timed_out] Timeout waiting for reply to request: CONNECT");
    EXPECT_EQ(trellan::to_string(timed_out), out.str());
    // This text is the one a refused transition puts into the contract violation log (see
    // RefusedTransitionReportsItsDescription).
    EXPECT_EQ(trellan::transition_description(ClientStatus::error, ClientStatus::connected),
              "State transition 'error' to 'connected'");
}

// A new state and its snapshot both show disconnected with no_error and an empty message.
TEST_F(ClientConnectionStateTest, StartsDisconnectedWithoutError) {
    ClientConnectionState state;
    EXPECT_EQ(state.get_status(), ClientStatus::disconnected);
    EXPECT_EQ(state.get_error_state().code, ConnectionError::no_error);
    EXPECT_EQ(state.get_error_state().message, "");
    const auto snapshot = state.create_snapshot();
    EXPECT_EQ(snapshot->get_status(), ClientStatus::disconnected);
    EXPECT_EQ(trellan::to_string(snapshot->get_error_state()), "[no_error] ");
}

// The transitions as the design states them, row by row: each status that
// may follow each status, and each that may not. preparing_connection is the
// only status that may follow itself; error is entered only through set_error.
struct Transition {
    ClientStatus from;
    ClientStatus to;
    // True when the change is expected to take effect, false when it must throw and leave the
    // status unchanged.
    bool allowed;
};

// Lets gtest print a row readably when a parameterised case fails.
std::ostream& operator<<(std::ostream& out, const Transition& row) {
    return out << row.from << " to " << row.to << (row.allowed ? " allowed" : " refused");
}

constexpr bool allowed = true;
constexpr bool refused = false;

using S = ClientStatus;
// All 64 ordered pairs of the eight statuses. disconnected may only go to preparing_connection.
// error may only go to disconnected. Every handshake status may go to disconnected,
// preparing_connection, error and its own next handshake step.
const Transition transitions[] = {
        {S::disconnected, S::disconnected, refused},
        {S::disconnected, S::preparing_connection, allowed},
        {S::disconnected, S::loading_config, refused},
        {S::disconnected, S::loading_alignment_index, refused},
        {S::disconnected, S::loading_bed_file, refused},
        {S::disconnected, S::connecting, refused},
        {S::disconnected, S::connected, refused},
        {S::disconnected, S::error, refused},

        {S::preparing_connection, S::disconnected, allowed},
        {S::preparing_connection, S::preparing_connection, allowed},
        {S::preparing_connection, S::loading_config, allowed},
        {S::preparing_connection, S::loading_alignment_index, refused},
        {S::preparing_connection, S::loading_bed_file, refused},
        {S::preparing_connection, S::connecting, refused},
        {S::preparing_connection, S::connected, refused},
        {S::preparing_connection, S::error, allowed},

        {S::loading_config, S::disconnected, allowed},
        {S::loading_config, S::preparing_connection, allowed},
        {S::loading_config, S::loading_config, refused},
        {S::loading_config, S::loading_alignment_index, allowed},
        {S::loading_config, S::loading_bed_file, refused},
        {S::loading_config, S::connecting, refused},
        {S::loading_config, S::connected, refused},
        {S::loading_config, S::error, allowed},

        {S::loading_alignment_index, S::disconnected, allowed},
        {S::loading_alignment_index, S::preparing_connection, allowed},
        {S::loading_alignment_index, S::loading_config, refused},
        {S::loading_alignment_index, S::loading_alignment_index, refused},
        {S::loading_alignment_index, S::loading_bed_file, allowed},
        {S::loading_alignment_index, S::connecting, refused},
        {S::loading_alignment_index, S::connected, refused},
        {S::loading_alignment_index, S::error, allowed},

        {S::loading_bed_file, S::disconnected, allowed},
        {S::loading_bed_file, S::preparing_connection, allowed},
        {S::loading_bed_file, S::loading_config, refused},
        {S::loading_bed_file, S::loading_alignment_index, refused},
        {S::loading_bed_file, S::loading_bed_file, refused},
        {S::loading_bed_file, S::connecting, allowed},
        {S::loading_bed_file, S::connected, refused},
        {S::loading_bed_file, S::error, allowed},

        {S::connecting, S::disconnected, allowed},
        {S::connecting, S::preparing_connection, allowed},
        {S::connecting, S::loading_config, refused},
        {S::connecting, S::loading_alignment_index, refused},
        {S::connecting, S::loading_bed_file, refused},
        {S::connecting, S::connecting, refused},
        {S::connecting, S::connected, allowed},
        {S::connecting, S::error, allowed},

        {S::connected, S::disconnected, allowed},
        {S::connected, S::preparing_connection, allowed},
        {S::connected, S::loading_config, refused},
        {S::connected, S::loading_alignment_index, refused},
        {S::connected, S::loading_bed_file, refused},
        {S::connected, S::connecting, refused},
        {S::connected, S::connected, refused},
        {S::connected, S::error, allowed},

        {S::error, S::disconnected, allowed},
        {S::error, S::preparing_connection, refused},
        {S::error, S::loading_config, refused},
        {S::error, S::loading_alignment_index, refused},
        {S::error, S::loading_bed_file, refused},
        {S::error, S::connecting, refused},
        {S::error, S::connected, refused},
        {S::error, S::error, refused},
};

// TEST_P needs a TestWithParam fixture. It sets the same throw policy as
// ClientConnectionStateTest.
class TransitionRow : public ::testing::TestWithParam<Transition> {
protected:
    void SetUp() override {
        common::contract::set_contract_violation_policy(common::contract::ContractViolationPolicy::throw_exception);
    }
};

// An allowed change takes effect; a refused one is a contract violation that
// leaves the status as it was.
TEST_P(TransitionRow, IsAllowedOrRefusedAsStated) {
    const Transition& row = GetParam();
    ClientConnectionState state;
    // This ASSERT guards drive_to: if the path itself were refused, the row would test the wrong
    // starting status.
    drive_to(state, row.from);
    ASSERT_EQ(state.get_status(), row.from);
    bool changed = true;
    try {
        // A target of error goes through set_error, because set_status refuses error from every
        // status; the error rows test set_error's own rules.
        if (row.to == ClientStatus::error) {
            state.set_error({ConnectionError::failed, "x"});
        } else {
            state.set_status(row.to);
        }
    } catch (const common::contract::ContractViolation&) {
        changed = false;
    }
    EXPECT_EQ(changed, row.allowed);
    // On refusal, the status must still be row.from. For example, disconnected to connected throws
    // and leaves disconnected.
    EXPECT_EQ(state.get_status(), changed ? row.to : row.from);
}

// The name generator gives names such as loading_config_to_error. These are valid gtest names
// because every status text is letters and underscores.
INSTANTIATE_TEST_SUITE_P(EveryPairOfStatuses, TransitionRow, ::testing::ValuesIn(transitions),
                         [](const ::testing::TestParamInfo<Transition>& info) {
                             return trellan::to_string(info.param.from) + "_to_" + trellan::to_string(info.param.to);
                         });

// A new state refuses connected. The captured log must hold the transition description, the text
// of the checked expression and the name client_connection_state.
TEST_F(ClientConnectionStateTest, RefusedTransitionReportsItsDescription) {
    trace_test::LogCapture log;
    ClientConnectionState state;
    EXPECT_THROW(state.set_status(ClientStatus::connected), common::contract::ContractViolation);
    EXPECT_NE(log.text().find("Contract violation. State transition 'disconnected' to 'connected'"), std::string::npos)
            << log.text();
    EXPECT_NE(log.text().find("\"state_machine[m_status].count(next_status) > 0\""), std::string::npos);
    EXPECT_NE(log.text().find("client_connection_state"), std::string::npos);
}

// From preparing_connection, error is an allowed target through set_error, yet set_status and
// set_status_if still refuse it and leave the status unchanged.
TEST_F(ClientConnectionStateTest, ErrorIsSetOnlyThroughSetError) {
    trace_test::LogCapture log;
    ClientConnectionState state;
    state.set_status(ClientStatus::preparing_connection);
    EXPECT_THROW(state.set_status(ClientStatus::error), common::contract::ContractViolation);
    EXPECT_THROW(state.set_status_if(ClientStatus::preparing_connection, ClientStatus::error),
                 common::contract::ContractViolation);
    EXPECT_EQ(state.get_status(), ClientStatus::preparing_connection);
    EXPECT_NE(log.text().find("set_status cannot be used to set an error state"), std::string::npos);
    EXPECT_NE(log.text().find("set_status_if cannot be used to set an error state"), std::string::npos);
}

// The second registration violates the !m_change_handler check even though both handlers do
// nothing.
TEST_F(ClientConnectionStateTest, HandlerMayBeRegisteredOnlyOnce) {
    trace_test::LogCapture log;
    ClientConnectionState state;
    state.register_change_handler([](ClientStatus, std::shared_ptr<ClientConnectionStateSnapshot>) {});
    EXPECT_THROW(state.register_change_handler([](ClientStatus, std::shared_ptr<ClientConnectionStateSnapshot>) {}),
                 common::contract::ContractViolation);
    EXPECT_NE(log.text().find("A connection state change handler may only be registered once."), std::string::npos);
    EXPECT_NE(log.text().find("\"!m_change_handler\""), std::string::npos);
}

// The expected list has nine entries. The change made before registration is not delivered.
// Explicit re-entry of preparing_connection gives one, and drive_to's own first step gives
// another. Then come five handshake steps and the error. The first set_status_if fails because the
// status is error, not connected. The second succeeds and its delivery shows the error cleared to
// no_error. The third fails because the status is already disconnected.
TEST_F(ClientConnectionStateTest, ChangesAreDeliveredInOrderOnTheNotifierThread) {
    DeliveryLog log;
    {
        ClientConnectionState state;
        state.set_status(ClientStatus::preparing_connection);  // before registration: not delivered
        state.register_change_handler(log.handler());
        state.set_status(ClientStatus::preparing_connection);
        drive_to(state, ClientStatus::connected);
        state.set_error({ConnectionError::timed_out, "t"});
        EXPECT_FALSE(state.set_status_if(ClientStatus::connected, ClientStatus::disconnected));
        EXPECT_TRUE(state.set_status_if(ClientStatus::error, ClientStatus::disconnected));
        EXPECT_FALSE(state.set_status_if(ClientStatus::error, ClientStatus::disconnected));
    }  // destruction delivers what is still queued

    using S = ClientStatus;
    using C = ConnectionError;
    // Each tuple holds the previous status, the new status, the error code and the error message.
    const std::vector<std::tuple<S, S, C, std::string>> expected = {
            {S::preparing_connection, S::preparing_connection, C::no_error, ""},
            {S::preparing_connection, S::preparing_connection, C::no_error, ""},  // drive_to starts over
            {S::preparing_connection, S::loading_config, C::no_error, ""},
            {S::loading_config, S::loading_alignment_index, C::no_error, ""},
            {S::loading_alignment_index, S::loading_bed_file, C::no_error, ""},
            {S::loading_bed_file, S::connecting, C::no_error, ""},
            {S::connecting, S::connected, C::no_error, ""},
            {S::connected, S::error, C::timed_out, "t"},
            {S::error, S::disconnected, C::no_error, ""},
    };
    const auto deliveries = log.deliveries();
    ASSERT_EQ(deliveries.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(deliveries[i].previous, std::get<0>(expected[i])) << i;
        EXPECT_EQ(deliveries[i].status, std::get<1>(expected[i])) << i;
        EXPECT_EQ(deliveries[i].code, std::get<2>(expected[i])) << i;
        EXPECT_EQ(deliveries[i].message, std::get<3>(expected[i])) << i;
        // Every delivery must run on the notifier thread, never on the thread that made the
        // change.
        EXPECT_EQ(deliveries[i].thread_name, "conn_state_ntfy") << i;
    }
}

// Each round is six changes: the first starts from disconnected, and later ones from connected,
// both into preparing_connection. That gives 300 × 6 = 1800 deliveries. Checking that each
// previous equals the status before it shows that none was lost, reordered or merged.
TEST_F(ClientConnectionStateTest, ManyQuickChangesArriveAsOneUnbrokenChain) {
    DeliveryLog log;
    constexpr int rounds = 300;
    {
        ClientConnectionState state;
        state.register_change_handler(log.handler());
        for (int round = 0; round < rounds; ++round) {
            drive_to(state, ClientStatus::connected);
        }
    }
    const auto deliveries = log.deliveries();
    ASSERT_EQ(deliveries.size(), rounds * 6u);
    for (size_t i = 1; i < deliveries.size(); ++i) {
        ASSERT_EQ(deliveries[i].previous, deliveries[i - 1].status) << i;
    }
    EXPECT_EQ(deliveries.back().status, ClientStatus::connected);
}

// The snapshot keeps error, bad_reply and "first" after the live state moves to disconnected,
// which clears the live error to no_error.
TEST_F(ClientConnectionStateTest, SnapshotsKeepTheirMoment) {
    ClientConnectionState state;
    state.set_status(ClientStatus::preparing_connection);
    state.set_error({ConnectionError::bad_reply, "first"});
    const auto before = state.create_snapshot();
    state.set_status(ClientStatus::disconnected);
    EXPECT_EQ(before->get_status(), ClientStatus::error);
    EXPECT_EQ(before->get_error_state().code, ConnectionError::bad_reply);
    EXPECT_EQ(before->get_error_state().message, "first");
    EXPECT_EQ(state.get_error_state().code, ConnectionError::no_error);
    EXPECT_EQ(state.create_snapshot()->get_status(), ClientStatus::disconnected);
}

// The cases cover a std::exception and a thrown int. Each needs its own expected log text.
TEST_F(ClientConnectionStateTest, ThrowingHandlerIsLoggedAndNeverCalledAgain) {
    struct Case {
        const char* name;
        std::function<void()> raise;
        std::string logged;
    };
    const std::vector<Case> cases = {
            {"std::exception", [] { throw std::runtime_error("handler broke"); }, "handler broke"},
            {"other", [] { throw 42; }, "Unhandled error thrown in thread: conn_state_ntfy"},
    };
    for (const auto& c : cases) {
        trace_test::LogCapture log;
        int calls = 0;
        // Waiting on this flag makes the throwing first call happen before the later changes are
        // made. The later changes are then queued behind it and must not reach the handler.
        common::synchronisation::Flag first_call;
        {
            ClientConnectionState state;
            state.register_change_handler([&](ClientStatus, std::shared_ptr<ClientConnectionStateSnapshot>) {
                ++calls;
                first_call.signal();
                c.raise();
            });
            state.set_status(ClientStatus::preparing_connection);
            first_call.wait();
            state.set_status(ClientStatus::loading_config);
            state.set_error({ConnectionError::failed, "later"});
            // The state keeps working after its handler threw; only delivery stops.
            EXPECT_EQ(state.get_status(), ClientStatus::error);
            EXPECT_EQ(state.get_error_state().message, "later");
        }
        // Checked after the state's scope, whose destruction delivers what is still queued. A
        // count of one shows later changes were skipped, not just late.
        EXPECT_EQ(calls, 1) << c.name;
        // The expected text is the line as LogCapture records it, with its fields separated by
        // '|'.
        EXPECT_NE(log.text().find("error|trellan::ClientConnectionState::ClientConnectionState()::<lambda(const "
                                  "std::exception&)>|Exception thrown in external client state change handler: " +
                                  c.logged),
                  std::string::npos)
                << log.text();
    }
}

}  // namespace
