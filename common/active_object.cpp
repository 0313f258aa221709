#include "common/active_object.h"

#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>

#include <gsl/util>

#include "common/contract.h"
#include "common/logger.h"
#include "common/thread_storage.h"
#include "vorn/util/thread_naming.h"

namespace {

// Defined at namespace scope so that the record's "Function" attribute reads
// "{anonymous}::<lambda(const std::exception&)>".
const auto default_exception_handler = [](const std::exception& e) { COMMON_LOG(common::logging::error) << e.what(); };

}  // namespace

namespace common {

namespace {

// The object whose worker this thread is, so that a worker waiting for its own
// object is refused instead of hanging. In the static thread-local block, so
// that no thread has to allocate it (see thread_storage.h).
thread_local const ActiveObject* t_worker_of __attribute__((tls_model("initial-exec"))) = nullptr;

}  // namespace

// Arrivals of live workers at one flush; guarded by m_workers_mutex.
struct ActiveObject::FlushBarrier {
    uint32_t arrived = 0;
};

ActiveObject::ActiveObject() : ActiveObject("active_object") {}

ActiveObject::ActiveObject(const std::string& name) : ActiveObject(name, ExceptionHandler{}) {}

ActiveObject::ActiveObject(const std::string& name, ExceptionHandlingPolicy policy) : m_name(name), m_num_threads(1) {
    launch_threads(policy != ExceptionHandlingPolicy::propagate);
}

ActiveObject::ActiveObject(const std::string& name, ExceptionHandler handler)
        : m_name(name), m_num_threads(1), m_exception_handler(std::move(handler)) {
    launch_threads(true);
}

ActiveObject::ActiveObject(const std::string& name, unsigned int num_threads)
        : ActiveObject(name, num_threads, ExceptionHandler{}) {}

ActiveObject::ActiveObject(const std::string& name, unsigned int num_threads, ExceptionHandler handler)
        : m_name(name), m_num_threads(num_threads), m_exception_handler(std::move(handler)) {
    CONTRACT_CHECK(num_threads > 0 && num_threads <= MAX_NUM_THREADS,
                   "num_threads must be in range 1..MAX_NUM_THREADS");
    launch_threads(true);
}

ActiveObject::~ActiveObject() {
    join();
}

void ActiveObject::send(std::function<void()> task) {
    m_queue.send(std::move(task));
}

bool ActiveObject::send_blocking(std::function<void()> task) {
    CONTRACT_CHECK(t_worker_of != this, "A worker of an active object cannot wait for its own object.");
    // Shared with the queued wrapper, which may outlive this call when no
    // worker is left to run it.
    auto finished = std::make_shared<bool>(false);
    m_queue.send([this, finished, task = std::move(task)] {
        auto mark_finished = gsl::finally([this, &finished] {
            {
                std::lock_guard<std::mutex> lock(m_workers_mutex);
                *finished = true;
            }
            m_workers_changed.notify_all();
        });
        task();
    });

    std::unique_lock<std::mutex> lock(m_workers_mutex);
    m_workers_changed.wait(lock, [this, &finished] { return *finished || m_live_workers == 0; });
    return *finished;
}

bool ActiveObject::flush() {
    CONTRACT_CHECK(!m_done.load(std::memory_order_relaxed), "Cannot flush an inactive active object.");
    // Barriers of two flushes must not interleave in the queue: each flush
    // could then hold some workers and wait for the others forever.
    std::lock_guard<std::mutex> flush_lock(m_flush_mutex);

    auto barrier = std::make_shared<FlushBarrier>();
    uint32_t barrier_count = 0;
    {
        std::lock_guard<std::mutex> lock(m_workers_mutex);
        barrier_count = m_live_workers;
    }
    // A worker that ends later leaves one barrier untaken; a live worker that
    // takes it afterwards passes straight through.
    for (uint32_t i = 0; i < barrier_count; ++i) {
        m_queue.send([this, barrier] { wait_at_barrier(*barrier); });
    }

    std::unique_lock<std::mutex> lock(m_workers_mutex);
    m_workers_changed.wait(lock, [this, &barrier] { return all_live_workers_at(*barrier); });
    return m_live_workers > 0;
}

void ActiveObject::join() {
    // The workers run what is queued now, then end; tasks sent from now on
    // stay queued. Closing allocates nothing, so the destructor stops the
    // workers also when memory has run out.
    m_queue.close();
    for (auto& thread : m_threads) {
        if (thread.joinable()) {
            thread.join();
        }
    }
}

void ActiveObject::launch_threads(bool catch_exceptions) {
    if (!m_exception_handler) {
        m_exception_handler = default_exception_handler;
    }
    m_threads.reserve(m_num_threads);
    try {
        for (uint32_t i = 0; i < m_num_threads; ++i) {
            // Counted before it starts, so that a flush or send_blocking
            // right after construction waits for it.
            {
                std::lock_guard<std::mutex> lock(m_workers_mutex);
                ++m_live_workers;
            }
            try {
                m_threads.emplace_back(&ActiveObject::worker_main, this, catch_exceptions);
            } catch (...) {
                std::lock_guard<std::mutex> lock(m_workers_mutex);
                --m_live_workers;
                throw;
            }
        }
    } catch (...) {
        // The object will never exist: stop the workers already running
        // before the members they use are destroyed.
        join();
        throw;
    }
}

void ActiveObject::worker_main(bool catch_exceptions) {
    prepare_thread_storage();
    t_worker_of = this;
    auto announce_end = gsl::finally([this] { worker_ended(); });
    if (!catch_exceptions) {
        run(m_name);
        return;
    }
    try {
        run(m_name);
    } catch (const std::exception& e) {
        report_escaped(e);
    } catch (...) {
        report_escaped_unknown();
    }
}

void ActiveObject::report_escaped(const std::exception& e) noexcept {
    // The worker ends normally whatever happens here: a handler that fails
    // (its log line out of memory, say) leaves the exception unreported.
    try {
        m_exception_handler(e);
    } catch (...) {
    }
}

void ActiveObject::report_escaped_unknown() noexcept {
    try {
        report_escaped(std::runtime_error("Unhandled error thrown in thread: " + m_name));
    } catch (...) {
        // No memory for the text.
    }
}

void ActiveObject::run(const std::string& name) {
    vorn::util::set_thread_name(name.c_str());
    // Scoped to one pass: what the task captured is released before the
    // worker waits for the next task.
    while (std::optional<std::function<void()>> task = m_queue.receive()) {
        (*task)();
    }
    // Every task queued before join() has been taken: the object is done.
    m_done.store(true, std::memory_order_relaxed);
}

void ActiveObject::worker_ended() {
    {
        std::lock_guard<std::mutex> lock(m_workers_mutex);
        --m_live_workers;
    }
    m_workers_changed.notify_all();
}

void ActiveObject::wait_at_barrier(FlushBarrier& barrier) {
    std::unique_lock<std::mutex> lock(m_workers_mutex);
    ++barrier.arrived;
    m_workers_changed.notify_all();
    m_workers_changed.wait(lock, [this, &barrier] { return all_live_workers_at(barrier); });
}

// Called with m_workers_mutex held. A worker held at a barrier cannot end, so
// once the arrivals match the live workers, every live worker is held and
// every task queued before the barriers has been taken and has finished.
bool ActiveObject::all_live_workers_at(const FlushBarrier& barrier) const {
    return barrier.arrived >= m_live_workers;
}

}  // namespace common
