#pragma once

// A trace sink that keeps its lines, for the tests of what unpacking traces.

#include <chrono>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "common/trace.h"

namespace unpacking_test {

/// A trace domain that is on and keeps the message lines written to it.
class RecordingTrace : public common::diagnostics::tracing::details::TraceContext {
public:
    void write_entry(const std::string&) override {}
    void write_exit(const std::string&) override {}
    void write_exit(const std::string&, std::chrono::nanoseconds) override {}
    void write_message(const std::string& name, const std::string& message) override {
        lines.emplace_back(name, message);
    }
    void write_message(const std::string& name, std::function<std::string()> message) override {
        lines.emplace_back(name, message());
    }
    void write_message(const std::string& name, const std::string& message, std::chrono::nanoseconds) override {
        lines.emplace_back(name, message);
    }
    bool is_active() const override { return true; }

    std::vector<std::pair<std::string, std::string>> lines;
};

}  // namespace unpacking_test
