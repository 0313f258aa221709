/*
 * Tests common::ActiveObject, which runs sent tasks on a pool of named worker threads. The tests
 * cover task order, thread naming, join(), flush(), send_blocking(), exception handlers and
 * contract checks. Flag gates hold workers busy while tasks queue behind them, so a call can be
 * made while work is still pending. A thread_local object signals when a worker exits, and that
 * exit marks the start of join(). A kernel thread's sleep state, read from /proc, shows when
 * another thread is blocked inside a call. Log records are captured through a boost.log sink, and
 * contract violations can be switched to exceptions, so failures can be inspected in the test.
 */
#include "common/active_object.h"

#include <pthread.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <typeinfo>
#include <vector>

#include <boost/log/attributes/value_extraction.hpp>
#include <boost/log/core/core.hpp>
#include <boost/log/expressions/message.hpp>
#include <boost/log/sinks/basic_sink_backend.hpp>
#include <boost/log/sinks/sync_frontend.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/contract.h"
#include "common/logger_attributes.h"
#include "common/synchronisation.h"

namespace {

using common::ActiveObject;
using common::logging::attributes::SeverityLevel;
using common::synchronisation::Flag;
using testing::ElementsAre;

// The 16-byte buffer is the Linux limit of 15 name characters plus the terminator. It is
// zero-filled, so it is always terminated.
std::string current_thread_name() {
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    return name;
}

// The attributes of one log record that the tests compare. A record without a severity reads as
// trace, the same as the default here.
struct CapturedRecord {
    std::string channel;
    SeverityLevel severity = SeverityLevel::trace;
    std::string function;
    std::string message;
};

// Keeps every log record for inspection; holds records from all threads.
class CaptureBackend : public boost::log::sinks::basic_sink_backend<boost::log::sinks::synchronized_feeding> {
public:
    // The synchronous sink calls this under its own lock, so pushes from several workers do not
    // race. A missing attribute becomes its default instead of throwing.
    void consume(const boost::log::record_view& record) {
        CapturedRecord captured;
        captured.channel = boost::log::extract_or_default<std::string>("Channel", record, std::string());
        captured.severity = boost::log::extract_or_default<SeverityLevel>("Severity", record, SeverityLevel::trace);
        captured.function = boost::log::extract_or_default<std::string>("Function", record, std::string());
        captured.message = boost::log::extract_or_default<std::string>("Message", record, std::string());
        records.push_back(std::move(captured));
    }
    std::vector<CapturedRecord> records;  // read only after the writing threads are joined
};

// Adds a sink to the global boost.log core for its lifetime, so every record logged in the process
// while it lives lands in its backend, including records from worker threads.
class LogCapture {
public:
    LogCapture()
            : m_backend(boost::make_shared<CaptureBackend>()),
              m_sink(boost::make_shared<boost::log::sinks::synchronous_sink<CaptureBackend>>(m_backend)) {
        boost::log::core::get()->add_sink(m_sink);
    }
    // Removing the sink stops records from later tests landing in this backend.
    ~LogCapture() { boost::log::core::get()->remove_sink(m_sink); }
    const std::vector<CapturedRecord>& records() const { return m_backend->records; }

private:
    boost::shared_ptr<CaptureBackend> m_backend;
    boost::shared_ptr<boost::log::sinks::synchronous_sink<CaptureBackend>> m_sink;
};

// Switches failed contract checks to exceptions for one test.
class ThrowingContracts {
public:
    // Stores what the setter returned and hands that back to it in the destructor, so the throwing
    // policy lasts only for this object's scope.
    ThrowingContracts()
            : m_previous(common::contract::set_contract_violation_policy(
                      common::contract::ContractViolationPolicy::throw_exception)) {}
    ~ThrowingContracts() { common::contract::set_contract_violation_policy(m_previous); }

private:
    common::contract::ContractViolationPolicy m_previous;
};

// Collects what an exception handler receives on the worker threads.
struct HandlerCalls {
    // The handler captures this, so the HandlerCalls must outlive every ActiveObject given the
    // handler. The mutex serialises calls from several workers. typeid on the reference gives the
    // dynamic type, for example std::invalid_argument rather than std::exception.
    ActiveObject::ExceptionHandler handler() {
        return [this](const std::exception& e) {
            std::lock_guard<std::mutex> lock(mutex);
            type_names.push_back(typeid(e).name());
            texts.push_back(e.what());
        };
    }
    std::mutex mutex;
    std::vector<std::string> type_names;  // read only after join
    std::vector<std::string> texts;
};

// Queues one task per worker that holds its worker at @p gate, then
// @p queued_behind quick tasks; every task counts itself in @p ran. Until the
// gate opens, none of the quick tasks can run.
void queue_counted_tasks_behind_gate(ActiveObject& active_object, int workers, int queued_behind, Flag& gate,
                                     std::atomic<int>& ran) {
    // The gated tasks are queued first. Once each worker holds one, the quick tasks wait in the
    // queue, and ran ends at workers plus queued_behind, for example 2 + 20 = 22.
    for (int i = 0; i < workers; ++i) {
        active_object.send([&gate, &ran] {
            gate.wait();
            ++ran;
        });
    }
    for (int i = 0; i < queued_behind; ++i) {
        active_object.send([&ran] { ++ran; });
    }
}

// Signals its flag when the thread that owns it ends.
struct SignalAtThreadEnd {
    // The default null flag makes the destructor do nothing.
    Flag* flag = nullptr;
    ~SignalAtThreadEnd() {
        if (flag != nullptr) {
            flag->signal();
        }
    }
};

// Runs @p task on one of the two workers of @p active_object once join() has
// begun: it waits until the other worker, which has nothing to run, has ended,
// and such a worker ends only when join() begins.
void run_once_join_began(ActiveObject& active_object, Flag& join_began, std::function<void()> task) {
    // join_began is captured by reference, so the Flag must outlive the task. The task is moved
    // into the lambda.
    active_object.send([&join_began, task = std::move(task)] {
        join_began.wait();
        task();
    });
    // Taken by the other worker, as the first one is held above.
    active_object.send([&join_began] {
        // Being thread_local, the object is made on that worker's first run and destroyed when
        // that worker exits. That exit is what signals the flag, and setting the pointer after
        // construction is enough because destruction comes later.
        thread_local SignalAtThreadEnd at_end;
        at_end.flag = &join_began;
    });
}

// Whether the thread @p tid of this process is asleep in the kernel, as a
// thread waiting for a lock, a condition or another thread is.
bool is_asleep(pid_t tid) {
    // The stat line reads 'tid (name) state ...'. The name may contain spaces or ')', so the last
    // ')' is searched for, and the state is the character two past it. For example, '1234
    // (self_wait) S 1' gives 'S'. A file that cannot be read gives empty text and false.
    std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
    const std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const size_t name_end = text.rfind(')');  // the state follows the name in parentheses
    return name_end != std::string::npos && text.size() > name_end + 2 && text[name_end + 2] == 'S';
}

// With the default single worker, tasks run in send order. The nested send runs while the 501st
// task runs, before flush() returns, so its task is queued before join() and runs last.
TEST(ActiveObject, OneWorkerRunsTasksInOrderAndTasksMaySendToTheirOwnObject) {
    ActiveObject active_object("ordered");
    std::vector<int> ran;  // touched only by the one worker until join
    for (int i = 0; i < 500; ++i) {
        active_object.send([&ran, i] { ran.push_back(i); });
    }
    active_object.send([&] { active_object.send([&ran] { ran.push_back(-1); }); });
    EXPECT_TRUE(active_object.flush());
    active_object.join();

    ASSERT_EQ(ran.size(), 501u);
    for (int i = 0; i < 500; ++i) {
        ASSERT_EQ(ran[i], i);
    }
    EXPECT_EQ(ran.back(), -1);
}

// Worker names are cut to 15 characters, so 'a_name_longer_than_15' becomes 'a_name_longer_t'. The
// default constructor names them 'active_object'.
TEST(ActiveObject, WorkersAreNamedAfterTheObjectWithinFifteenCharacters) {
    struct Case {
        const char* object_name;  // null: the default constructor
        const char* thread_name;
    };
    const Case cases[] = {
            {nullptr, "active_object"},
            {"conn_state_ntfy", "conn_state_ntfy"},
            {"a_name_longer_than_15", "a_name_longer_t"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.thread_name);
        // Each object has three workers, and whichever one runs the task, its name must match.
        auto active_object =
                c.object_name ? std::make_unique<ActiveObject>(c.object_name, 3u) : std::make_unique<ActiveObject>();
        std::string seen;
        active_object->send_blocking([&seen] { seen = current_thread_name(); });
        EXPECT_EQ(seen, c.thread_name);
    }
}

TEST(ActiveObject, JoinRunsEarlierTasksAndLaterTasksNeverRun) {
    auto held = std::make_shared<int>(0);
    std::atomic<int> ran{0};
    std::atomic<bool> late_task_ran{false};
    {
        ActiveObject active_object("joining", 2u);
        Flag gate;
        // Two gated tasks hold both workers while 20 quick ones queue. join() is entered with all
        // of them pending, so a count of 22 shows that join() ran everything queued before it.
        queue_counted_tasks_behind_gate(active_object, 2, 20, gate, ran);
        // The gate is opened from another thread because join() blocks this one until the gated
        // tasks finish.
        std::thread opener([&gate] { gate.signal(); });
        active_object.join();
        opener.join();
        EXPECT_EQ(ran.load(), 22);

        // The unrun task holds a copy of held, which raises its use count to 2. After the scope
        // ends the count must be back to 1.
        active_object.send([&late_task_ran, held] { late_task_ran = true; });
        EXPECT_EQ(held.use_count(), 2);
        active_object.join();  // a second join returns at once
    }
    EXPECT_FALSE(late_task_ran.load());
    EXPECT_EQ(held.use_count(), 1) << "the destructor releases what unrun tasks captured";
}

// The sending task runs only after join() began, so the task it sends must be dropped.
TEST(ActiveObject, ATaskSentByARunningTaskOnceJoinBeganNeverRuns) {
    Flag join_began;
    std::atomic<bool> late_task_ran{false};
    ActiveObject active_object("late_sender", 2u);
    run_once_join_began(active_object, join_began,
                        [&] { active_object.send([&late_task_ran] { late_task_ran = true; }); });
    active_object.join();
    EXPECT_FALSE(late_task_ran.load());
}

TEST(ActiveObject, ATaskThatKeepsSendingItselfDoesNotHoldUpJoin) {
    // Bounded, so that a join() held up shows as a count instead of a hang.
    constexpr int bound = 1000;
    Flag join_began;
    std::atomic<int> runs{0};
    ActiveObject active_object("self_sender", 2u);
    // [&] captures send_again itself by reference, so every queued copy refers to this one
    // std::function, which lives until the test ends.
    std::function<void()> send_again = [&] {
        if (++runs < bound) {
            active_object.send(send_again);
        }
    };
    run_once_join_began(active_object, join_began, send_again);
    active_object.join();
    EXPECT_EQ(runs.load(), 1) << "only the run queued before join()";
}

// A flush() entered while join() is still running earlier tasks must wait like any flush instead
// of failing its contract check, which would throw here.
TEST(ActiveObject, FlushWhileJoinRunsTheEarlierTasksIsNoContractViolation) {
    ThrowingContracts throwing;
    ActiveObject active_object("flush_in_join");
    // Kernel thread ids, as /proc/self/task lists them.
    const pid_t joiner = gettid();
    std::atomic<pid_t> flusher{0};
    std::atomic<bool> refused{false};
    // Queued before join(), it holds the only worker until the flush has
    // passed its check and waits, or has been refused.
    active_object.send([&] {
        // Spins until the flushing thread sleeps inside flush() or its flush was refused. Either
        // way the worker then finishes, and join() can end.
        while (!refused && !(flusher != 0 && is_asleep(flusher))) {
            std::this_thread::yield();
        }
    });
    std::thread flushing([&] {
        while (!is_asleep(joiner)) {  // in join()
            std::this_thread::yield();
        }
        flusher = gettid();
        try {
            active_object.flush();
        } catch (const common::contract::ContractViolation&) {
            refused = true;
        }
    });
    active_object.join();
    flushing.join();
    EXPECT_FALSE(refused.load());
}

// send_blocking() returning means the task has finished, which is why value can be read without
// atomics. A throwing task still gives true, and the handler receives its text.
TEST(ActiveObject, SendBlockingReturnsAfterTheTaskFinishedEvenWhenItThrows) {
    HandlerCalls calls;
    {
        ActiveObject active_object("blocking", 2u, calls.handler());
        int value = 0;  // written by a worker, read here without further synchronisation
        EXPECT_TRUE(active_object.send_blocking([&value] { value = 42; }));
        EXPECT_EQ(value, 42);

        EXPECT_NO_THROW(EXPECT_TRUE(active_object.send_blocking([&value] {
            value = 7;
            throw std::runtime_error("blocking task failed");
        })));
        EXPECT_EQ(value, 7);
    }
    EXPECT_THAT(calls.texts, ElementsAre("blocking task failed"));
}

// Four gated tasks hold all four workers with 100 quick ones behind them. flush() must not return
// until all 104 have run, which can only happen after the gate opens.
TEST(ActiveObject, FlushWaitsForEveryEarlierTaskOnEveryWorker) {
    ActiveObject active_object("flushing", 4u);
    Flag gate;
    std::atomic<int> ran{0};
    queue_counted_tasks_behind_gate(active_object, 4, 100, gate, ran);
    std::thread opener([&gate] { gate.signal(); });
    EXPECT_TRUE(active_object.flush());
    EXPECT_EQ(ran.load(), 104);
    opener.join();
}

// Four threads each send 1000 tasks and flush concurrently. A final flush from this thread must
// then see all 4000 run.
TEST(ActiveObject, ConcurrentSendersAndFlushesLoseNoTask) {
    ActiveObject active_object("many_senders", 4u);
    std::atomic<int> ran{0};
    std::vector<std::thread> senders;
    for (int s = 0; s < 4; ++s) {
        senders.emplace_back([&] {
            for (int i = 0; i < 1000; ++i) {
                active_object.send([&ran] { ++ran; });
            }
            EXPECT_TRUE(active_object.flush());
        });
    }
    for (auto& sender : senders) {
        sender.join();
    }
    EXPECT_TRUE(active_object.flush());
    EXPECT_EQ(ran.load(), 4000);
}

// With the default handler and one worker, the exception is logged once on the 'error' channel and
// the worker ends. The next task never runs, and send_blocking() and flush() return false instead
// of waiting.
TEST(ActiveObject, DefaultHandlerLogsTheTextAndOnlyWorkerEnds) {
    LogCapture capture;
    std::atomic<bool> later_task_ran{false};
    {
        ActiveObject active_object("default_handler");
        active_object.send([] { throw std::runtime_error("task failed: X"); });
        active_object.send([&later_task_ran] { later_task_ran = true; });
        // The worker has ended: neither call may wait for it.
        EXPECT_FALSE(active_object.send_blocking([&later_task_ran] { later_task_ran = true; }));
        EXPECT_FALSE(active_object.flush());
        active_object.join();
    }
    EXPECT_FALSE(later_task_ran.load());

    ASSERT_EQ(capture.records().size(), 1u);
    const auto& record = capture.records().front();
    EXPECT_EQ(record.channel, "error");
    EXPECT_EQ(record.severity, SeverityLevel::error);
    EXPECT_EQ(record.message, "task failed: X");
    EXPECT_EQ(record.function, "{anonymous}::<lambda(const std::exception&)>");
}

// An empty ExceptionHandler falls back to the logging handler, giving exactly one record.
TEST(ActiveObject, EmptyHandlerMeansTheDefaultHandler) {
    LogCapture capture;
    {
        ActiveObject active_object("empty_handler", ActiveObject::ExceptionHandler{});
        active_object.send([] { throw std::logic_error("logged by default"); });
    }
    ASSERT_EQ(capture.records().size(), 1u);
    EXPECT_EQ(capture.records().front().message, "logged by default");
}

// A thrown int reaches the handler as std::runtime_error whose text holds the whole object name,
// not the 15-character thread name. An empty task reaches it as std::bad_function_call.
TEST(ActiveObject, HandlerReceivesWhatEscapedATask) {
    struct Case {
        const char* label;
        std::function<void()> task;
        std::string type_name;
        std::string text;
    };
    const Case cases[] = {
            {"std::exception", [] { throw std::invalid_argument("bad"); }, typeid(std::invalid_argument).name(), "bad"},
            {"int, with the whole object name", [] { throw 7; }, typeid(std::runtime_error).name(),
             "Unhandled error thrown in thread: a_name_longer_than_15"},
            {"empty task", std::function<void()>{}, typeid(std::bad_function_call).name(),
             std::bad_function_call().what()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        HandlerCalls calls;
        {
            ActiveObject active_object("a_name_longer_than_15", calls.handler());
            active_object.send(c.task);
        }
        EXPECT_THAT(calls.type_names, ElementsAre(c.type_name));
        EXPECT_THAT(calls.texts, ElementsAre(c.text));
    }
}

// The throwing task ends one of three workers. flush() and send_blocking() then wait only on the
// two left, so they still return true, and 50 then 51 tasks have run.
TEST(ActiveObject, SurvivingWorkersCarryOnAndFlushCountsOnlyThem) {
    HandlerCalls calls;
    {
        ActiveObject active_object("partly_dead", 3u, calls.handler());
        active_object.send([] { throw std::runtime_error("one worker ends"); });
        std::atomic<int> ran{0};
        for (int i = 0; i < 50; ++i) {
            active_object.send([&ran] { ++ran; });
        }
        EXPECT_TRUE(active_object.flush());
        EXPECT_EQ(ran.load(), 50);
        EXPECT_TRUE(active_object.send_blocking([&ran] { ++ran; }));
        EXPECT_EQ(ran.load(), 51);
    }
    EXPECT_EQ(calls.texts.size(), 1u);
}

// A handler that fails in turn (its log line without memory, say) must not end
// the process: its worker ends as after any handled exception.
TEST(ActiveObject, AHandlerThatThrowsEndsOnlyItsWorker) {
    // A handler that throws bad_alloc still ends only its worker. The runtime_error and the int
    // each end one of the two workers, so the handler runs twice, the counting task never runs and
    // flush() returns false.
    std::atomic<int> handled{0};
    {
        ActiveObject active_object("failing_handler", 2u, [&handled](const std::exception&) {
            ++handled;
            throw std::bad_alloc();
        });
        active_object.send([] { throw std::runtime_error("one worker ends"); });
        active_object.send([] { throw 42; });
        std::atomic<int> ran{0};
        active_object.send([&ran] { ++ran; });
        EXPECT_FALSE(active_object.flush());
        EXPECT_EQ(ran.load(), 0) << "both workers ended before the last task";
    }
    EXPECT_EQ(handled.load(), 2);
}

// Each throwing task ends the worker that takes it, so three tasks end all three workers. Every
// later wait returns false instead of blocking.
TEST(ActiveObject, NoWaitHangsOnceEveryWorkerHasEnded) {
    HandlerCalls calls;
    {
        ActiveObject active_object("all_dead", 3u, calls.handler());
        // A worker that takes one of these ends, so each kills a different one.
        for (int i = 0; i < 3; ++i) {
            active_object.send([] { throw std::runtime_error("worker ends"); });
        }
        EXPECT_FALSE(active_object.flush());
        EXPECT_FALSE(active_object.send_blocking([] {}));
        EXPECT_FALSE(active_object.flush());
        active_object.join();
    }
    EXPECT_EQ(calls.texts.size(), 3u);
}

// With contracts throwing, counts 0 and 51 are refused by both constructors, while the bounds 1
// and MAX_NUM_THREADS are accepted.
TEST(ActiveObject, ThreadCountOutsideOneToFiftyIsAContractViolation) {
    ThrowingContracts throwing;
    for (unsigned int count : {0u, 51u}) {
        SCOPED_TRACE(count);
        EXPECT_THROW(ActiveObject("bad_count", count), common::contract::ContractViolation);
        EXPECT_THROW(ActiveObject("bad_count", count, ActiveObject::ExceptionHandler{}),
                     common::contract::ContractViolation);
    }
    for (unsigned int count : {1u, ActiveObject::MAX_NUM_THREADS}) {
        SCOPED_TRACE(count);
        ActiveObject active_object("good_count", count);
        EXPECT_TRUE(active_object.flush());
    }
}

// The single worker is busy running the outer task, so a send_blocking() from inside it could
// never be served. It is refused, and the outer call still returns true.
TEST(ActiveObject, AWorkerWaitingForItsOwnObjectIsAContractViolation) {
    ThrowingContracts throwing;
    ActiveObject active_object("self_wait");
    bool refused = false;
    ASSERT_TRUE(active_object.send_blocking([&] {
        try {
            active_object.send_blocking([] {});
        } catch (const common::contract::ContractViolation&) {
            refused = true;
        }
    }));
    EXPECT_TRUE(refused);
}

// Once join() has run, flush() is refused with a contract violation.
TEST(ActiveObject, FlushAfterJoinIsAContractViolation) {
    ThrowingContracts throwing;
    ActiveObject active_object("joined");
    active_object.join();
    EXPECT_THROW(active_object.flush(), common::contract::ContractViolation);
}

// Any policy other than propagate, including the out-of-range value 7, handles the exception
// through the logging handler, so the two objects give two records.
TEST(ActiveObject, AnyPolicyButPropagateHandlesExceptions) {
    LogCapture capture;
    for (auto policy :
         {ActiveObject::ExceptionHandlingPolicy::handle, static_cast<ActiveObject::ExceptionHandlingPolicy>(7)}) {
        ActiveObject active_object("handling", policy);
        active_object.send([] { throw std::runtime_error("handled"); });
    }
    EXPECT_EQ(capture.records().size(), 2u);
}

// The threadsafe style re-runs the test binary for the death statement, which suits a process with
// running threads. The uncaught exception's text must appear in the dying process's output.
TEST(ActiveObjectDeathTest, PropagatePolicyEndsTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
            {
                ActiveObject active_object("propagating", ActiveObject::ExceptionHandlingPolicy::propagate);
                active_object.send([] { throw std::runtime_error("not caught"); });
                active_object.join();
            },
            "not caught");
}

}  // namespace
