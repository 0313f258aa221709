#pragma once

/**
 * @file concrete_state_logger.h
 * @brief The StateLogger that turns a provider's values into StateRecords.
 */

#include "common/state_logger.h"
#include "common/trace.h"

namespace common::diagnostics::state::detail {

/** Appends one record per value, and section start and end records, to a
 *  vector owned by the caller, which must outlive the logger and its sections. */
class ConcreteStateLogger : public StateLogger, private common::diagnostics::tracing::TraceDomain<ConcreteStateLogger> {
public:
    explicit ConcreteStateLogger(std::vector<StateRecord>& records);

    using StateLogger::log;
    void log(std::string name, std::string value) override;
    void log(std::string name, bool value) override;
    void log(std::string name, long value) override;
    void log(std::string name, unsigned long value) override;
    void log(std::string name, double value) override;
    std::unique_ptr<ChildSection> create_child_section(std::string name) override;

private:
    std::vector<StateRecord>& m_records;
};

/** An open section; its destructor appends the section's end record. */
class ScopedSection : public ChildSection, private common::diagnostics::tracing::TraceDomain<ScopedSection> {
public:
    /** Appends the section's start record. */
    ScopedSection(std::vector<StateRecord>& records, std::string name);
    ~ScopedSection() override;

    ScopedSection(const ScopedSection&) = delete;
    ScopedSection& operator=(const ScopedSection&) = delete;

private:
    std::vector<StateRecord>& m_records;
    std::string m_name;
};

}  // namespace common::diagnostics::state::detail
