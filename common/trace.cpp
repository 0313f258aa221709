#include "common/trace.h"

#include <boost/algorithm/string/erase.hpp>
#include <boost/core/demangle.hpp>

#include "common/logger.h"
#include "common/trace_writer.h"

namespace common::diagnostics::tracing {

namespace details {

namespace {

class DisabledTraceContext final : public TraceContext {
public:
    void write_entry(const std::string&) override {}
    void write_exit(const std::string&) override {}
    void write_exit(const std::string&, std::chrono::nanoseconds) override {}
    void write_message(const std::string&, const std::string&) override {}
    void write_message(const std::string&, std::function<std::string()>) override {}
    void write_message(const std::string&, const std::string&, std::chrono::nanoseconds) override {}
    bool is_active() const override { return false; }
};

class EnabledTraceContext final : public TraceContext {
public:
    EnabledTraceContext(const std::string& domain, TraceMode mode)
            : m_domain_prefix(domain + "::"), m_trace_mode(mode) {}

    void write_entry(const std::string& name) override { post(ENTER_TAG, name); }

    void write_exit(const std::string& name) override { post(LEAVE_TAG, name); }

    void write_exit(const std::string& name, std::chrono::nanoseconds elapsed) override {
        post(LEAVE_TAG, name, create_timestamp(elapsed));
    }

    void write_message(const std::string& name, const std::string& message) override { post(TRACE_TAG, name, message); }

    void write_message(const std::string& name, std::function<std::string()> message) override {
        post(TRACE_TAG, name, message());
    }

    void write_message(const std::string& name, const std::string& message, std::chrono::nanoseconds elapsed) override {
        post(TRACE_TAG, name, message + " " + create_timestamp(elapsed));
    }

    bool is_active() const override { return true; }

private:
    void post(const char* tag, const std::string& name) const {
        post_message(m_trace_mode, decorate_output(tag, m_domain_prefix + name));
    }

    void post(const char* tag, const std::string& name, const std::string& extra) const {
        post_message(m_trace_mode, decorate_output(tag, m_domain_prefix + name, extra));
    }

    const std::string m_domain_prefix;
    const TraceMode m_trace_mode;
};

const std::shared_ptr<TraceContext>& disabled_trace_context() {
    static const std::shared_ptr<TraceContext> context = std::make_shared<DisabledTraceContext>();
    return context;
}

// Opens a verbose record and drops it unwritten: it opens only when the logging
// core and some sink would take it.
bool verbose_records_accepted() {
    auto record = common::logging::verbose::get().open_record();
    return static_cast<bool>(record);
}

}  // namespace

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

Trace::Trace(std::shared_ptr<details::TraceContext> context, std::string name, bool timed)
        : m_trace_context(std::move(context)), m_scope_name(std::move(name)), m_timed(timed) {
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

void Trace::message(const std::string& text) {
    m_trace_context->write_message(m_scope_name, text);
}

void Trace::message(std::function<std::string()> text) {
    m_trace_context->write_message(m_scope_name, std::move(text));
}

void Trace::timed_message(const std::string& text) {
    if (m_timed) {
        m_trace_context->write_message(m_scope_name, text, std::chrono::steady_clock::now() - m_start_time);
    } else {
        m_trace_context->write_message(m_scope_name, text);
    }
}

}  // namespace common::diagnostics::tracing
