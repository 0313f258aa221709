#pragma once

/**
 * @file active_object.h
 * @brief Named worker threads that run queued tasks in order.
 *
 * An ActiveObject moves work off the calling thread: callers post
 * `std::function<void()>` tasks, which one unbounded first-in, first-out queue
 * hands to 1 to MAX_NUM_THREADS worker threads, one task at a time per thread.
 * With one worker, tasks run strictly in the order posted.
 *
 * An exception that escapes a task goes to the object's exception handler on
 * the worker thread, after which that worker thread ends; the object's other
 * workers carry on. An object whose workers have all ended this way still
 * accepts tasks but runs none; send_blocking() and flush() then report false
 * instead of waiting.
 *
 * The worker threads are started by the constructor and joined by join() or
 * the destructor; none is ever detached.
 */

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/message_queue.h"

namespace common {

class ActiveObject {
public:
    /** The largest number of worker threads one object may have. */
    static constexpr unsigned int MAX_NUM_THREADS = 50;

    /** Whether workers catch the exceptions that escape tasks. Only
     *  `propagate` is tested for; any other value acts as `handle`. */
    enum class ExceptionHandlingPolicy : int32_t {
        /** Not caught: an escaping exception ends the process. */
        propagate = 0,
        /** Caught and given to the exception handler; that worker then ends. */
        handle = 1,
    };

    /** Receives, on the worker thread, an exception that escaped a task. An
     *  exception not derived from `std::exception` arrives as a
     *  `std::runtime_error` "Unhandled error thrown in thread: " + name (when
     *  there is memory for it). An exception leaving the handler is dropped:
     *  the worker ends all the same. */
    using ExceptionHandler = std::function<void(const std::exception&)>;

    /** One worker named "active_object", default exception handler. */
    ActiveObject();

    /** One worker named @p name, default exception handler. */
    explicit ActiveObject(const std::string& name);

    /** One worker named @p name, default exception handler; under
     *  `propagate` the worker does not catch at all. */
    ActiveObject(const std::string& name, ExceptionHandlingPolicy policy);

    /** One worker named @p name; @p handler receives escaping exceptions (an
     *  empty @p handler means the default one, which logs `e.what()` at error
     *  severity). */
    ActiveObject(const std::string& name, ExceptionHandler handler);

    /** @p num_threads workers named @p name, default exception handler.
     *  @p num_threads outside 1..MAX_NUM_THREADS is a contract violation. */
    ActiveObject(const std::string& name, unsigned int num_threads);

    /** @p num_threads workers named @p name, @p handler as above.
     *  @p num_threads outside 1..MAX_NUM_THREADS is a contract violation. */
    ActiveObject(const std::string& name, unsigned int num_threads, ExceptionHandler handler);

    // Workers hold `this`: the object stays where it was built.
    ActiveObject(const ActiveObject&) = delete;
    ActiveObject& operator=(const ActiveObject&) = delete;

    /** join(), then discards, unrun, the tasks still queued. */
    ~ActiveObject();

    /**
     * Queues @p task behind every task queued so far and returns at once.
     *
     * Never blocks beyond the queue mutex and never fails for lack of room.
     * It does not tell whether a worker is alive: a task queued after join(),
     * or once every worker has ended, is never run and is destroyed with the
     * object. An empty task counts as one that throws
     * `std::bad_function_call`. Any thread may call it, tasks of this object
     * included.
     */
    void send(std::function<void()> task);

    /**
     * Queues @p task and blocks until a worker has finished running it.
     *
     * An exception from @p task does not reach the caller; it goes to the
     * exception handler, as with send().
     *
     * @returns true once @p task has run (returned or thrown); false, without
     *          waiting further, once the object has no live worker left to run
     *          it (all ended after exceptions, or joined). @p task then never
     *          runs.
     *
     * Any thread may call it except a worker of this object, which would wait
     * for itself: a contract violation.
     */
    bool send_blocking(std::function<void()> task);

    /**
     * Blocks until every task queued before the call has finished and every
     * live worker has reached the flush point. Concurrent flushes are
     * serialised.
     *
     * @returns true when that point was reached; false, without waiting
     *          further, once the object has no live worker left, in which case
     *          tasks queued before the call may never run.
     *
     * While tasks queued before join() are still to be taken, a flush waits
     * for the workers to end and returns false; once a worker has found none
     * left, calling it is a contract violation. Any thread may call it except
     * a worker of this object.
     */
    bool flush();

    /**
     * Stops the object: every task queued before the call runs, then the
     * workers end and are joined. Blocks until they have. A task sent once
     * the call has begun, also by a running task, stays queued and never
     * runs, so a task that keeps sending itself does not hold the call up.
     * A second call, or the destructor after it, returns at once. Called by
     * the owner only, never from a worker of this object.
     */
    void join();

private:
    void launch_threads(bool catch_exceptions);
    void worker_main(bool catch_exceptions);
    void run(const std::string& name);
    void worker_ended();
    /** Hands an escaped exception to the handler; never throws. */
    void report_escaped(const std::exception& e) noexcept;
    void report_escaped_unknown() noexcept;

    struct FlushBarrier;
    void wait_at_barrier(FlushBarrier& barrier);
    bool all_live_workers_at(const FlushBarrier& barrier) const;

    details::MessageQueue<std::function<void()>> m_queue;
    std::vector<std::thread> m_threads;
    std::string m_name;
    uint32_t m_num_threads;
    ExceptionHandler m_exception_handler;
    std::atomic<bool> m_done{false};
    std::mutex m_flush_mutex;

    // Workers still running, so that waits which need a worker end once none
    // is left. Also guards the completion marks of send_blocking and the
    // arrivals at flush barriers; m_workers_changed announces all of them.
    std::mutex m_workers_mutex;
    std::condition_variable m_workers_changed;
    uint32_t m_live_workers = 0;
};

}  // namespace common
