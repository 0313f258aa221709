#include "common/trace.h"

#include <new>

#include <boost/algorithm/string/erase.hpp>
#include <boost/core/demangle.hpp>

#include "common/logger.h"
#include "common/trace_writer.h"

namespace common::diagnostics::tracing {

namespace details {

namespace {

class DisabledTraceContext final : public TraceContext {
public:
    void write_entry(std::string_view) noexcept override {}
    void write_exit(std::string_view) noexcept override {}
    void write_exit(std::string_view, std::chrono::nanoseconds) noexcept override {}
    void write_message(std::string_view, const std::string&) noexcept override {}
    void write_message(std::string_view, std::function<std::string()>) noexcept override {}
    void write_message(std::string_view, const std::string&, std::chrono::nanoseconds) noexcept override {}
    bool is_active() const noexcept override { return false; }
};

class EnabledTraceContext final : public TraceContext {
public:
    EnabledTraceContext(const std::string& domain, TraceMode mode)
            : m_domain_prefix(domain + "::"), m_trace_mode(mode) {}

    void write_entry(std::string_view name) noexcept override {
        post([&] { return decorate_output(ENTER_TAG, scope(name)); });
    }

    void write_exit(std::string_view name) noexcept override {
        post([&] { return decorate_output(LEAVE_TAG, scope(name)); });
    }

    void write_exit(std::string_view name, std::chrono::nanoseconds elapsed) noexcept override {
        post([&] { return decorate_output(LEAVE_TAG, scope(name), create_timestamp(elapsed)); });
    }

    void write_message(std::string_view name, const std::string& message) noexcept override {
        post([&] { return decorate_output(TRACE_TAG, scope(name), message); });
    }

    // What the caller's function throws reaches the caller, but a text that
    // cannot be made for want of memory drops the line.
    void write_message(std::string_view name, std::function<std::string()> message) override {
        std::string text;
        try {
            text = message();
        } catch (const std::bad_alloc&) {
            return;
        }
        post([&] { return decorate_output(TRACE_TAG, scope(name), text); });
    }

    void write_message(std::string_view name, const std::string& message,
                       std::chrono::nanoseconds elapsed) noexcept override {
        post([&] { return decorate_output(TRACE_TAG, scope(name), message + " " + create_timestamp(elapsed)); });
    }

    bool is_active() const noexcept override { return true; }

private:
    std::string scope(std::string_view name) const { return m_domain_prefix + std::string(name); }

    // A line that cannot be made or queued, for want of memory, is dropped:
    // tracing must not fail the code it watches.
    template <typename Line>
    void post(Line&& line) const noexcept {
        try {
            post_message(m_trace_mode, line());
        } catch (...) {
        }
    }

    const std::string m_domain_prefix;
    const TraceMode m_trace_mode;
};

// Opens a verbose record and drops it unwritten: it opens only when the logging
// core and some sink would take it.
bool verbose_records_accepted() {
    auto record = common::logging::verbose::get().open_record();
    return static_cast<bool>(record);
}

}  // namespace

const std::shared_ptr<TraceContext>& disabled_trace_context() noexcept {
    static NeverDestroyed<DisabledTraceContext> context;
    // Owns nothing: the context lives as long as the process, and a pointer
    // without an owner is made without allocating.
    static NeverDestroyed<std::shared_ptr<TraceContext>> pointer(std::shared_ptr<TraceContext>(), &context.get());
    return pointer.get();
}

std::shared_ptr<TraceContext> create_trace_context(std::string domain) {
    const auto& disabled = disabled_trace_context();
    const TraceMode mode = TraceConfiguration::instance().get_domain_trace_mode(domain);
    if (mode == TraceMode::none || (mode == TraceMode::verbose_log && !verbose_records_accepted())) {
        return disabled;
    }
    return std::make_shared<EnabledTraceContext>(domain, mode);
}

std::string domain_name(const std::type_info& type) {
    std::string name = boost::core::demangle(type.name());
    boost::algorithm::erase_all(name, "class ");
    boost::algorithm::erase_all(name, "struct ");
    return name;
}

}  // namespace details

Trace::Trace(std::shared_ptr<details::TraceContext> context, std::string_view name, bool timed) noexcept
        : m_trace_context(std::move(context)), m_timed(timed) {
    if (m_trace_context->is_active()) {
        try {
            m_scope_name = name;
        } catch (...) {
            // Without memory for its name, the scope writes nothing at all.
            m_trace_context = details::disabled_trace_context();
        }
    }
    if (m_timed) {
        m_start_time = std::chrono::steady_clock::now();
    }
    m_trace_context->write_entry(m_scope_name);
}

Trace::~Trace() {
    if (m_timed) {
        m_trace_context->write_exit(m_scope_name, std::chrono::steady_clock::now() - m_start_time);
    } else {
        m_trace_context->write_exit(m_scope_name);
    }
}

void Trace::message(const std::string& text) noexcept {
    m_trace_context->write_message(m_scope_name, text);
}

void Trace::message(std::function<std::string()> text) {
    m_trace_context->write_message(m_scope_name, std::move(text));
}

void Trace::timed_message(const std::string& text) noexcept {
    if (m_timed) {
        m_trace_context->write_message(m_scope_name, text, std::chrono::steady_clock::now() - m_start_time);
    } else {
        m_trace_context->write_message(m_scope_name, text);
    }
}

}  // namespace common::diagnostics::tracing
