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
 */

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <typeinfo>

#include "common/trace_configuration.h"

namespace common::diagnostics::tracing {

namespace details {

/** The sink of one trace domain: enabled, or the one shared disabled context. */
class TraceContext {
public:
    virtual void write_entry(const std::string& name) = 0;
    virtual void write_exit(const std::string& name) = 0;
    virtual void write_exit(const std::string& name, std::chrono::nanoseconds elapsed) = 0;
    virtual void write_message(const std::string& name, const std::string& message) = 0;
    /** Calls @p message on this thread only when the context is enabled. */
    virtual void write_message(const std::string& name, std::function<std::string()> message) = 0;
    virtual void write_message(const std::string& name, const std::string& message,
                               std::chrono::nanoseconds elapsed) = 0;
    /** Whether lines written here go anywhere; ask it before building costly text. */
    virtual bool is_active() const = 0;
    virtual ~TraceContext() = default;
};

/** The context of @p domain as the rules decide it now. */
std::shared_ptr<TraceContext> create_trace_context(std::string domain);

/** The trace domain of a type: its demangled, fully qualified name. */
std::string domain_name(const std::type_info& type);

}  // namespace details

/** One traced scope: an [ENTER] line at construction, a [LEAVE] line at
 *  destruction (also when an exception leaves the scope), [TRACE] lines between. */
class Trace {
public:
    /** When @p timed, the [LEAVE] line and timed_message() carry the elapsed time. */
    Trace(std::shared_ptr<details::TraceContext> context, std::string name, bool timed);
    ~Trace();

    Trace(const Trace&) = delete;
    Trace& operator=(const Trace&) = delete;
    Trace(Trace&&) = delete;
    Trace& operator=(Trace&&) = delete;

    void message(const std::string& text);
    /** @p text is called only when the domain is switched on. */
    void message(std::function<std::string()> text);
    /** A message with the time elapsed since the scope began, when timed. */
    void timed_message(const std::string& text);

private:
    std::shared_ptr<details::TraceContext> m_trace_context;
    std::string m_scope_name;
    bool m_timed;
    std::chrono::steady_clock::time_point m_start_time;
};

/** The trace domains of @p T: T's qualified name, and "hftrace::" + that name.
 *  Each domain's context is decided on first use and kept for the process. */
template <typename T>
class TraceDomain {
public:
    static std::shared_ptr<details::TraceContext> get_trace_context() {
        static const std::shared_ptr<details::TraceContext> context =
                details::create_trace_context(details::domain_name(typeid(T)));
        return context;
    }

    static std::shared_ptr<details::TraceContext> get_hftrace_context() {
        static const std::shared_ptr<details::TraceContext> context =
                details::create_trace_context(details::HFTRACE_PREFIX + details::domain_name(typeid(T)));
        return context;
    }

    static Trace create_trace(std::string name) { return Trace(get_trace_context(), std::move(name), false); }

    static Trace create_hftrace(std::string name) { return Trace(get_hftrace_context(), std::move(name), false); }

    /** One [TRACE] line without a scope. */
    static void write_trace(const std::string& name, const std::string& message) {
        get_trace_context()->write_message(name, message);
    }

    /** One lazy [TRACE] line in the high-frequency domain. */
    static void write_hftrace(const std::string& name, std::function<std::string()> message) {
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
