// Trellan.get_completed_reads() when memory runs out part-way through: each
// allocation of one call fails in turn, of C++ (operator new) or of the
// interpreter, that one alone or every one from it on; also while a warning
// handler of that call passes a read and collects in a call of its own.
// Whatever the calls raise, they and the calls after them return every called
// read exactly once.
//
// This executable takes its operator new from the test kit, which fails the
// allocations of a thread on request.

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <new>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>
#include <pybind11/embed.h>

#include "apps/result_codes.h"
#include "python/trellan_py.h"
#include "testing/called_blocks.h"
#include "testing/failing_allocations.h"
#include "testing/fault_schedule.h"
#include "testing/test_basecall_server.h"
#include "tests/python/embedded_python.h"
#include "tests/python/failing_python_allocations.h"

namespace py = pybind11;
using namespace py::literals;

namespace {

using apps::PassReadResult;
using apps::Result;
using apps::TrellanPy;

// How often each read came back, by "<read tag>.<sub tag>".
using Returns = std::map<std::string, int>;

void count_returned(const py::handle groups, Returns& returns) {
    for (const auto group : groups) {
        for (const auto read : group) {
            ++returns[std::to_string(read["read_tag"].cast<uint64_t>()) + "." +
                      std::to_string(read["sub_tag"].cast<uint64_t>())];
        }
    }
}

struct ReadSpec {
    uint64_t tag;
    const char* read_id;
    int samples;
};

// Read dictionaries as a caller passes them.
py::list reads(const std::vector<ReadSpec>& specs) {
    py::list list;
    for (const auto& spec : specs) {
        list.append(pelmora_test::python_eval(
                "dict(read_tag=tag, read_id=read_id, raw_data=np.arange(samples, dtype=np.int16), daq_offset=4.0, "
                "daq_scaling=0.5, sampling_rate=4000.0, start_time=100)",
                py::dict("tag"_a = spec.tag, "read_id"_a = spec.read_id, "samples"_a = spec.samples)));
    }
    return list;
}

struct FailureKind {
    const char* name;
    bool of_interpreter;  // else of C++ (operator new)
    bool once;            // else every allocation from the first failing one on
};

void PrintTo(const FailureKind& kind, std::ostream* out) {
    *out << kind.name;
}

// Runs @p call with the allocations of @p kind after the first @p succeeding
// failing; returns how many failed.
uint64_t run_failing(const FailureKind& kind, uint64_t succeeding, const std::function<void()>& call) {
    if (kind.of_interpreter) {
        pelmora_test::FailingPythonAllocations failing(succeeding, kind.once);
        call();
        return failing.failures();
    }
    testkit::FailingAllocations failing(testkit::AfterAllocations{succeeding}, kind.once);
    call();
    return failing.failures();
}

// The allocations that fail, and whether a warning handler collects too.
using Scenario = std::tuple<FailureKind, bool>;

// Warnings are issued every time, and shown nowhere.
void show_warnings_nowhere() {
    py::exec("import warnings\nwarnings.simplefilter('always')\nwarnings.showwarning = lambda *args: None");
}

class CollectionFailure : public ::testing::TestWithParam<Scenario> {
protected:
    void SetUp() override {
        std::ofstream(index_path) << "ref\t0\t10\n";
        show_warnings_nowhere();
        trellan = std::make_unique<TrellanPy>(server.address(), "dna_test", 2);
        ASSERT_EQ(trellan->set_params(py::dict("align_ref"_a = index_path)), Result::success);
        // Called from Python code, as callers call it: a warning issued with
        // no calling frame crashes the interpreter when its memory runs out.
        collect = pelmora_test::python_eval("lambda: get_completed_reads()",
                                            py::dict("get_completed_reads"_a = py::cpp_function(
                                                             [this] { return trellan->get_completed_reads(); })));
    }
    void TearDown() override {
        show_warnings_nowhere();  // a handler of this fixture's goes
        collect = py::object();
        trellan.reset();
        std::remove(index_path.c_str());
    }

    // Installs a warning handler that, the first time, passes a read too
    // short to send, noting whether it was taken, and every time collects in
    // a call of its own, noting what that returns. Its own bookkeeping
    // allocates nothing, so that every allocation that fails is one of the
    // calls'. Connects again for the handler's read; the called reads stay.
    void collect_in_warning_handler() {
        EXPECT_EQ(trellan->connect(), Result::success);
        handler_tag = next_tag++;
        handler_read = reads({{handler_tag, "from handler", 50}});
        handler_read_taken = false;
        inside_handler.clear();
        inside_handler.reserve(16);
        py::module_::import("warnings").attr("showwarning") =
                py::cpp_function([this](const py::args&, const py::kwargs&) {
                    if (handler_read) {
                        const py::list read = std::move(handler_read);
                        try {
                            handler_read_taken = trellan->pass_reads(read, 0) == PassReadResult::success;
                        } catch (...) {
                            // Its conversion ran out of memory: nothing was passed.
                            PyErr_Clear();
                        }
                    }
                    inside_handler.push_back(collect());
                });
    }

    // What collect_in_warning_handler() noted, added up.
    void count_handler_results(Returns& expected, Returns& returned) {
        if (handler_read_taken) {
            expected[std::to_string(handler_tag) + ".0"] = 1;
        }
        for (const auto& groups : inside_handler) {
            count_returned(groups, returned);
        }
    }

    // Leaves called reads in both clients: in the first a read the server
    // split into a sub-read and a read whose SAM records cannot be converted
    // (a warning), in the second a read too short to send. @returns each read
    // once.
    Returns leave_called_reads() {
        const uint64_t tag = next_tag;
        next_tag += 10;
        // Only the first client asks the server for called reads: the second
        // holds just a read too short to send.
        testkit::CalledBlockSpec sub_read = testkit::block_for(static_cast<uint32_t>(tag), 5);
        sub_read.strand_id = "read";
        server.add_rule(ipc_tools::MessageType::GET_FIRST_CALLED_BLOCK,
                        test_server::Behaviour::raw_frame(testkit::called_block_frame(sub_read)), 1);
        EXPECT_EQ(trellan->connect(), Result::success);
        EXPECT_EQ(trellan->pass_reads(reads({{tag, "read", 1000}, {tag + 1, "broken\nread", 1000}}), 0),
                  PassReadResult::success);
        EXPECT_EQ(trellan->pass_reads(reads({{tag + 2, "short", 50}}), 0), PassReadResult::success);
        EXPECT_EQ(trellan->finish(0), Result::success);
        Returns expected;
        for (const auto* read : {".0", ".5"}) {
            expected[std::to_string(tag) + read] = 1;
        }
        expected[std::to_string(tag + 1) + ".0"] = 1;
        expected[std::to_string(tag + 2) + ".0"] = 1;
        return expected;
    }

    const std::string index_path =
            ::testing::TempDir() + "pelmora_collection_failure_" + std::to_string(getpid()) + ".mmi";
    // Failing each allocation of a call in turn makes a long run, which a
    // loaded machine stretches past a default server's lifetime.
    test_server::TestBasecallServer server{testkit::long_run_server_options()};
    std::unique_ptr<TrellanPy> trellan;
    py::object collect;  // trellan's get_completed_reads() as a Python function
    uint64_t next_tag = 1;
    uint64_t handler_tag = 0;
    py::list handler_read;  // null once passed
    bool handler_read_taken = false;
    std::vector<py::object> inside_handler;  // what the handler's calls returned
};

TEST_P(CollectionFailure, EveryReadComesBackExactlyOnce) {
    const auto& [kind, handler_collects] = GetParam();
    bool some_call_raised = false;
    for (uint64_t succeeding = 0;; ++succeeding) {
        SCOPED_TRACE("allocations succeeding: " + std::to_string(succeeding));
        Returns expected = leave_called_reads();
        if (handler_collects) {
            collect_in_warning_handler();
        }
        py::object collected;
        py::object raised;
        const uint64_t failures = run_failing(kind, succeeding, [&] {
            try {
                collected = collect();
            } catch (py::error_already_set& error) {
                raised = error.type();
            } catch (const std::bad_alloc&) {
                // pybind11 had no memory for the C++ object of the error the
                // call raised, which it left pending.
                raised = py::reinterpret_borrow<py::object>(PyErr_Occurred());
                PyErr_Clear();
            }
        });
        if (raised) {
            EXPECT_TRUE(raised.is(py::handle(PyExc_MemoryError)))
                    << "a failed allocation is raised as itself, not as " << py::str(raised).cast<std::string>();
            some_call_raised = true;
        }

        Returns returned;
        if (collected) {
            count_returned(collected, returned);
        }
        // The groups converted before a failure come back alone, then the
        // rest; a call that failed inside the handler leaves groups of its own.
        for (int call = 0; call < (handler_collects ? 3 : 2); ++call) {
            count_returned(collect(), returned);
        }
        if (handler_collects) {
            count_handler_results(expected, returned);
            if (failures == 0) {
                Returns first_inside;
                count_returned(inside_handler.at(0), first_inside);
                EXPECT_EQ(first_inside, (Returns{{std::to_string(handler_tag) + ".0", 1}}))
                        << "a call inside the handler takes the read complete meanwhile";
            }
            EXPECT_EQ(trellan->disconnect(), Result::success);
        }
        EXPECT_EQ(returned, expected) << "every read comes back exactly once";
        ASSERT_EQ(py::len(collect()), 0u);
        if (failures == 0) {
            EXPECT_FALSE(raised);
            break;
        }
    }
    EXPECT_TRUE(some_call_raised);
}

// The interpreter's allocations fail one at a time only: with every one
// failing from then on, its own warnings.warn crashes (CPython 3.11).
INSTANTIATE_TEST_SUITE_P(GetCompletedReads, CollectionFailure,
                         ::testing::Combine(::testing::Values(FailureKind{"CppOnce", false, true},
                                                              FailureKind{"CppFromThenOn", false, false},
                                                              FailureKind{"InterpreterOnce", true, true}),
                                            ::testing::Bool()),
                         [](const ::testing::TestParamInfo<Scenario>& info) {
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) ? "WithHandlerCollecting" : "");
                         });

}  // namespace
