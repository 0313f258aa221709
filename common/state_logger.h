#pragma once

/**
 * @file state_logger.h
 * @brief Internal-state reports: providers, the logger they write to, records.
 *
 * A long-lived object reports its state by implementing StateProvider and
 * registering under a name (state_context.h). When a report is asked for, its
 * report_state() writes typed named values, and nested sections, to a
 * StateLogger:
 * @code
 *   void report_state(StateLogger& logger) const override {
 *       logger.log("m_accept_data", m_accept_data);
 *       auto section = logger.create_child_section("read_buffer");
 *       m_buffer.report_state(logger);
 *   }   // the section ends when its object is destroyed
 * @endcode
 * What they write becomes a flat list of StateRecord values in which section
 * starts and ends nest like brackets; a formatter (state_formatter.h) renders it.
 */

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <boost/any.hpp>

namespace common::diagnostics::state {

/** Owns one open section of a report; destroying it ends the section. */
class ChildSection {
public:
    virtual ~ChildSection() = default;
};

/** Receives a provider's values. Used by one thread, for one report. */
class StateLogger {
public:
    virtual void log(std::string name, std::string value) = 0;
    virtual void log(std::string name, bool value) = 0;
    virtual void log(std::string name, long value) = 0;
    virtual void log(std::string name, unsigned long value) = 0;
    virtual void log(std::string name, double value) = 0;
    /** Opens a section named @p name; values logged while it lives belong to it. */
    virtual std::unique_ptr<ChildSection> create_child_section(std::string name) = 0;

    /** Logs @p value (not null) as a string, not as a bool. */
    void log(std::string name, const char* value);

protected:
    // Loggers are not destroyed through this interface.
    ~StateLogger() = default;
};

/** An object that reports its internal state. */
class StateProvider {
public:
    virtual ~StateProvider() = default;
    /** Writes the state; every section it opens is closed before it returns. */
    virtual void report_state(StateLogger& logger) const = 0;
};

enum class StateRecordType : int32_t {
    value = 0,
    section_start = 1,
    section_end = 2,
};

/** One record of a report. */
struct StateRecord {
    StateRecordType type;
    /** The value's name, or the section's name for both section records. */
    std::string name;
    /** For a value: a bool, long, unsigned long, double or std::string.
     *  Empty for section records. */
    boost::any value;
};

}  // namespace common::diagnostics::state
