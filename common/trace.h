#pragma once

/**
 * @file trace.h
 * @brief Scoped function tracing in per-class trace domains.
 *
 * A traced class derives privately from TraceDomain<itself> (or publicly from
 * TraceDomainHelper<itself>), which gives it the trace domain named after the
 * class and the high-frequency domain "hftrace::" + that name for per-read
 * traces. An operation opens a Trace scope named after itself:
 * @code
 *   auto trace = create_trace("connect");   // [ENTER] line now, [LEAVE] at scope end
 *   trace.message([&] { return expensive_text(); });  // built only when the domain is on
 * @endcode
 * Whether a domain writes, and where, is decided once per domain from the
 * trace-domain rules (trace_configuration.h). Lines are formatted on the
 * calling thread and written on the process-wide "tracing" thread.
 *
 * Tracing itself never fails its caller, so that paths which must not fail
 * (a thread's way out, handing reads back) can trace too: a domain that is off
 * allocates nothing (names are taken as views), and a line that cannot be
 * made for want of memory is dropped. Only what the caller's own message
 * function throws reaches the caller.
 */

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <typeinfo>

#include "common/never_destroyed.h"
#include "common/trace_configuration.h"

namespace common::diagnostics::tracing {

namespace details {

/** The sink of one trace domain: enabled, or the one shared disabled context.
 *  Writing drops the line instead of failing. */
class TraceContext {
public:
    virtual void write_entry(std::string_view name) noexcept = 0;
    virtual void write_exit(std::string_view name) noexcept = 0;
    virtual void write_exit(std::string_view name, std::chrono::nanoseconds elapsed) noexcept = 0;
    virtual void write_message(std::string_view name, const std::string& message) noexcept = 0;
    /** Calls @p message on this thread only when the context is enabled; an
     *  exception from it reaches the caller (std::bad_function_call for an
     *  empty one), except std::bad_alloc, which drops the line. */
    virtual void write_message(std::string_view name, std::function<std::string()> message) = 0;
    virtual void write_message(std::string_view name, const std::string& message,
                               std::chrono::nanoseconds elapsed) noexcept = 0;
    /** Whether lines written here go anywhere; ask it before building costly text. */
    virtual bool is_active() const noexcept = 0;
    virtual ~TraceContext() = default;
};

/** The context of @p domain as the rules decide it now. */
std::shared_ptr<TraceContext> create_trace_context(std::string domain);

/** The context that writes nothing; getting it allocates nothing. */
const std::shared_ptr<TraceContext>& disabled_trace_context() noexcept;

/** The trace domain of a type: its demangled, fully qualified name. */
std::string domain_name(const std::type_info& type);

}  // namespace details

/** One traced scope: an [ENTER] line at construction, a [LEAVE] line at
 *  destruction (also when an exception leaves the scope), [TRACE] lines between. */
class Trace {
public:
    /** When @p timed, the [LEAVE] line and timed_message() carry the elapsed time. */
    Trace(std::shared_ptr<details::TraceContext> context, std::string_view name, bool timed) noexcept;
    ~Trace();

    Trace(const Trace&) = delete;
    Trace& operator=(const Trace&) = delete;
    Trace(Trace&&) = delete;
    Trace& operator=(Trace&&) = delete;

    void message(const std::string& text) noexcept;
    /** @p text is called, on this thread, only when the domain is switched
     *  on; what it throws reaches the caller, except std::bad_alloc, which
     *  drops the line. */
    void message(std::function<std::string()> text);
    /** A message with the time elapsed since the scope began, when timed. */
    void timed_message(const std::string& text) noexcept;

private:
    std::shared_ptr<details::TraceContext> m_trace_context;
    std::string m_scope_name;
    bool m_timed;
    std::chrono::steady_clock::time_point m_start_time;
};

/** The trace domains of @p T: T's qualified name, and "hftrace::" + that name.
 *  Each domain's context is decided on first use and kept for the process; a
 *  first use that runs out of memory writes nothing, and the next decides.
 *  A kept context is never destroyed: threads still running at process exit
 *  trace through it. */
template <typename T>
class TraceDomain {
public:
    static std::shared_ptr<details::TraceContext> get_trace_context() noexcept {
        try {
            static NeverDestroyed<std::shared_ptr<details::TraceContext>> context(
                    details::create_trace_context(details::domain_name(typeid(T))));
            return context.get();
        } catch (...) {
            return details::disabled_trace_context();
        }
    }

    static std::shared_ptr<details::TraceContext> get_hftrace_context() noexcept {
        try {
            static NeverDestroyed<std::shared_ptr<details::TraceContext>> context(
                    details::create_trace_context(details::HFTRACE_PREFIX + details::domain_name(typeid(T))));
            return context.get();
        } catch (...) {
            return details::disabled_trace_context();
        }
    }

    static Trace create_trace(std::string_view name) noexcept { return Trace(get_trace_context(), name, false); }

    static Trace create_hftrace(std::string_view name) noexcept { return Trace(get_hftrace_context(), name, false); }

    /** One [TRACE] line without a scope. */
    static void write_trace(std::string_view name, const std::string& message) noexcept {
        get_trace_context()->write_message(name, message);
    }

    /** One lazy [TRACE] line in the high-frequency domain; @p message as
     *  for Trace::message. */
    static void write_hftrace(std::string_view name, std::function<std::string()> message) {
        get_hftrace_context()->write_message(name, std::move(message));
    }
};

/** TraceDomain<T> for classes that offer their tracing publicly, and for tag
 *  types that only name a domain for free functions. */
template <typename T>
class TraceDomainHelper : private TraceDomain<T> {
public:
    using TraceDomain<T>::create_trace;
    using TraceDomain<T>::create_hftrace;
    using TraceDomain<T>::get_hftrace_context;
    using TraceDomain<T>::write_hftrace;
};

}  // namespace common::diagnostics::tracing
