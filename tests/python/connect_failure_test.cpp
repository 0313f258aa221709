// A connect() of the Trellan object during which one of its library clients
// cannot start a thread, as at a process's thread limit: the exception
// reaches the caller, no client stays connected to take reads in its turn,
// and the object connects again without a disconnect().

#include <cstdint>
#include <string>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>
#include <pybind11/stl.h>

#include "apps/result_codes.h"
#include "python/trellan_py.h"
#include "testing/failing_thread_starts.h"
#include "testing/test_basecall_server.h"
#include "tests/python/embedded_python.h"

namespace py = pybind11;
using namespace py::literals;
using apps::PassReadResult;
using apps::Result;
using pelmora_test::python_eval;

namespace {

py::dict read_dict(int read_tag) {
    return python_eval(
            "{'read_tag': tag, 'read_id': 'read-%d' % tag, 'raw_data': np.arange(1000, dtype=np.int16),"
            " 'daq_offset': 4.0, 'daq_scaling': 0.5, 'sampling_rate': 4000.0, 'start_time': 100}",
            py::dict("tag"_a = read_tag));
}

std::vector<int> tags_of(const py::list& groups) {
    return python_eval("[read['read_tag'] for group in groups for read in group]", py::dict("groups"_a = groups))
            .cast<std::vector<int>>();
}

TEST(TrellanPyConnect, AThreadThatCannotStartLeavesEveryClientDisconnected) {
    test_server::TestBasecallServer server;
    // Each library client's connect starts its notifier thread, then its
    // worker thread: after the first client's two, the second client's fail.
    struct Case {
        uint64_t threads_started;
        const char* failing;
    };
    for (const auto& [threads_started, failing] :
         {Case{2, "the second client's notifier"}, Case{3, "the second client's worker"}}) {
        SCOPED_TRACE(failing);
        apps::TrellanPy trellan(server.address(), "dna_test", 3);
        try {
            testkit::FailingThreadStarts no_threads(threads_started);
            trellan.connect();
            ADD_FAILURE() << "connect() returned";
        } catch (const std::system_error& failure) {
            // pybind11 raises it as RuntimeError("Resource temporarily unavailable").
            EXPECT_EQ(failure.code(), std::errc::resource_unavailable_try_again);
        }
        EXPECT_EQ(trellan.repr(),
                  "Trellan(status=disconnected)\nTrellan(status=disconnected)\nTrellan(status=disconnected)");
        for (int turn = 0; turn < 3; ++turn) {
            EXPECT_EQ(trellan.pass_read(read_dict(turn), 0), PassReadResult::not_accepting_reads) << turn;
        }

        ASSERT_EQ(trellan.connect(), Result::success) << "no disconnect() needed first";
        ASSERT_EQ(trellan.pass_read(read_dict(7), 0), PassReadResult::success);
        EXPECT_EQ(trellan.finish(0), Result::success);
        EXPECT_EQ(tags_of(trellan.get_completed_reads()), std::vector<int>{7});
    }
}

}  // namespace
