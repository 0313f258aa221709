// The server process is killed (SIGKILL) twice while several clients stream
// reads, and each time started again on the same address, as a supervisor
// would restart a crashed server. The reads in flight die with it; the
// clients reconnect and resend them. Every accepted read comes back exactly
// once and finish() returns.

#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "driver_fleet.h"
#include "testing/server_process.h"
#include "testing/wait.h"

namespace {

using testkit::ServerProcess;

constexpr int clients = 3;
constexpr size_t reads_per_client = 300;
// Reads accepted over all clients at which the server dies, as shares of all.
constexpr double kill_points[] = {0.25, 0.6};
constexpr std::chrono::milliseconds downtime{300};

// The trellan_test_server executable, started again on its first address
// after every kill. Each run hands out client identifiers of its own and,
// like a real server after a restart, knows none of its predecessor's clients.
class RestartingServer {
public:
    explicit RestartingServer(std::string endpoint) : m_endpoint(std::move(endpoint)) { start(); }

    void start() {
        const char* path = std::getenv("TRELLAN_TEST_SERVER");
        ASSERT_NE(path, nullptr) << "TRELLAN_TEST_SERVER names the test server executable";
        ++m_runs;
        m_process = std::make_unique<ServerProcess>(
                path,
                std::vector<std::string>{"--endpoint", m_endpoint, "--lifetime", "600", "--client-prefix",
                                         "run" + std::to_string(m_runs) + "-client-", "--unknown-clients", "refuse"});
        const std::string address = m_process->first_line();
        ASSERT_FALSE(address.empty()) << "the server did not start on " << m_endpoint;
        if (m_address.empty()) {
            m_address = address;
            // A port picked by the first run is the port of every later one.
            if (m_endpoint.compare(0, 6, "tcp://") == 0) {
                m_endpoint = "tcp://" + address;
            }
        }
        ASSERT_EQ(address, m_address);
    }

    void kill() {
        ::kill(m_process->pid, SIGKILL);
        m_process->wait_for_exit();
        m_process.reset();
    }

    const std::string& address() const { return m_address; }

private:
    std::string m_endpoint;
    std::string m_address;
    int m_runs = 0;
    std::unique_ptr<ServerProcess> m_process;
};

// A folder of this process's own for ipc:// endpoints, removed at the end.
class TemporaryFolder {
public:
    TemporaryFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "trellan-restart-XXXXXX").string();
        if (mkdtemp(pattern.data()) != nullptr) {
            m_path = pattern;
        }
    }
    ~TemporaryFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    const std::string& path() const { return m_path; }

private:
    std::string m_path;
};

class ServerRestart : public testing::TestWithParam<std::string> {};

TEST_P(ServerRestart, EveryAcceptedReadComesBackExactlyOnce) {
    const uint32_t seed = GetParam() == "ipc" ? 20270401 : 20270402;
    RecordProperty("seed", std::to_string(seed));
    TemporaryFolder folder;
    ASSERT_FALSE(folder.path().empty());
    RestartingServer server(GetParam() == "ipc" ? "ipc://" + folder.path() + "/server" : "tcp://127.0.0.1:*");
    ASSERT_FALSE(server.address().empty());

    reliability::DriverSettings settings;
    settings.address = server.address();
    settings.seed = seed;
    settings.reads_to_pass = reads_per_client;
    settings.reconnect_timeout_s = 60;
    reliability::DriverFleet drivers = reliability::start_drivers(settings, clients);
    for (const double share : kill_points) {
        const auto due = static_cast<size_t>(share * clients * reads_per_client);
        ASSERT_TRUE(testkit::wait_until([&] { return reliability::total_accepted(drivers) >= due; },
                                        std::chrono::seconds(60)));
        server.kill();
        std::this_thread::sleep_for(downtime);
        server.start();
    }
    const reliability::FleetTotals totals = reliability::join_and_check(drivers);

    RecordProperty("connections", std::to_string(totals.connections));
    RecordProperty("called", std::to_string(totals.called));
    // Every client connected again after the first kill at least.
    EXPECT_GE(totals.connections, static_cast<size_t>(2 * clients));
    // Nothing forges replies here, and nothing ends a connection for good:
    // every read long enough to send was called in the end.
    EXPECT_EQ(totals.recoveries, 0u);
    EXPECT_EQ(totals.called_by_forged_reply, 0u);
    EXPECT_EQ(totals.uncalled, totals.too_short_to_send);
    EXPECT_EQ(totals.finished_with_success, static_cast<size_t>(clients));
}

INSTANTIATE_TEST_SUITE_P(Transports, ServerRestart, testing::Values("ipc", "tcp"),
                         [](const testing::TestParamInfo<std::string>& info) { return info.param; });

}  // namespace
