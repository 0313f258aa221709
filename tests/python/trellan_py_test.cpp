// The Trellan object (apps::TrellanPy) against a test basecall server in this
// process, for what the server process cannot set up: a library client whose
// thread cannot be started, and a duplex configuration.

#include "python/trellan_py.h"

#include <cstdint>
#include <functional>
#include <string>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>
#include <pybind11/stl.h>

#include "apps/result_codes.h"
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

// The texts of the warnings @p call gave, whatever the filters.
std::vector<std::string> warnings_of(const std::function<void()>& call) {
    const py::module_ warnings = py::module_::import("warnings");
    const py::object recorder = warnings.attr("catch_warnings")("record"_a = true);
    const py::list recorded = recorder.attr("__enter__")();
    warnings.attr("simplefilter")("always");
    call();
    recorder.attr("__exit__")(py::none(), py::none(), py::none());
    return python_eval("[str(warning.message) for warning in recorded]", py::dict("recorded"_a = recorded))
            .cast<std::vector<std::string>>();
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

// A read dictionary may leave out "channel", "mux" and "run_id", which a
// duplex configuration needs: only the connected client can refuse it.
TEST(TrellanPyPassRead, AReadTheClientRefusesIsWarnedOfWithItsReason) {
    test_server::ServerOptions options;
    options.catalogue.configs = {{"dna_duplex", 5, "test_model", "test_model_v1", true}};
    test_server::TestBasecallServer server(options);
    apps::TrellanPy trellan(server.address(), "dna_duplex", 1);
    ASSERT_EQ(trellan.connect(), Result::success);
    py::dict paired = read_dict(2);
    paired["channel"] = 7;
    paired["mux"] = 1;
    paired["run_id"] = "run-9";
    const std::string missing =
            " refused: Missing data in ReadHolder object: channel metadata field not found. mux metadata field not "
            "found. run_id metadata field not found.";

    EXPECT_EQ(warnings_of([&] { EXPECT_EQ(trellan.pass_read(read_dict(1), 0), PassReadResult::bad_read); }),
              std::vector<std::string>{"Read" + missing});
    EXPECT_EQ(warnings_of([&] {
                  EXPECT_EQ(trellan.pass_reads(py::list(py::make_tuple(paired, read_dict(1))), 0),
                            PassReadResult::bad_read);
              }),
              std::vector<std::string>{"Read at index 1" + missing});

    ASSERT_EQ(trellan.pass_read(paired, 0), PassReadResult::success);
    EXPECT_EQ(trellan.finish(0), Result::success);
    EXPECT_EQ(tags_of(trellan.get_completed_reads()), std::vector<int>{2});
}

}  // namespace
