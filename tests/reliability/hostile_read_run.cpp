#include "hostile_read_run.h"

#include <atomic>
#include <memory>
#include <utility>

#include <gtest/gtest.h>

#include "resident_memory.h"
#include "testing/wait.h"

namespace reliability {

test_server::Behaviour numbered_sub_reads(uint32_t duration, std::function<void(testkit::CalledBlockSpec&)> change) {
    const auto next_sub_tag = std::make_shared<std::atomic<uint32_t>>(0);
    return test_server::Behaviour::forge_read([next_sub_tag, duration, change = std::move(change)](uint32_t read_tag) {
        testkit::CalledBlockSpec spec = testkit::block_for(read_tag, ++*next_sub_tag);
        spec.duration = duration;
        if (change) {
            change(spec);
        }
        return testkit::called_block_frame(spec);
    });
}

HostileReadRun run_hostile_read(const std::string& address, apps::Read read) {
    HostileReadRun run;
    apps::Trellan client(address, "dna_test", "", false);
    vorn::data_wrappers::v2::Metadata params;
    params.insert("query_timeout", uint32_t{2000});
    EXPECT_EQ(client.set_params(params), apps::Result::success);
    if (client.connect() != apps::Result::success) {
        ADD_FAILURE() << "could not connect to " << address;
        return run;
    }

    const uint64_t baseline = resident_bytes();
    reset_peak_resident();
    EXPECT_EQ(client.pass_read(read, 0), apps::PassReadResult::success);
    if (testkit::wait_until([&] { return client.get_status() == apps::ConnectionStatus::error; })) {
        run.error_message = client.get_error_message();
    }
    client.get_completed_reads(run.groups);
    run.resident_growth = peak_resident_bytes() - baseline;
    return run;
}

}  // namespace reliability
