#pragma once

// A trace sink that keeps its lines, for the tests of what unpacking traces.

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/trace.h"

namespace unpacking_test {

/// A trace domain that is on and keeps the message lines written to it.
class RecordingTrace : public common::diagnostics::tracing::details::TraceContext {
public:
    void write_entry(std::string_view) noexcept override {}
    void write_exit(std::string_view) noexcept override {}
    void write_exit(std::string_view, std::chrono::nanoseconds) noexcept override {}
    void write_message(std::string_view name, const std::string& message) noexcept override {
        lines.emplace_back(name, message);
    }
    void write_message(std::string_view name, std::function<std::string()> message) noexcept override {
        lines.emplace_back(name, message());
    }
    void write_message(std::string_view name, const std::string& message, std::chrono::nanoseconds) noexcept override {
        lines.emplace_back(name, message);
    }
    bool is_active() const noexcept override { return true; }

    std::vector<std::pair<std::string, std::string>> lines;
};

}  // namespace unpacking_test
