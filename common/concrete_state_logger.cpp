/*
 * Turns logged state into StateRecords appended to a caller-owned vector. Each log overload
 * appends one value record holding the name and the value. Child sections are ScopedSection
 * objects, which append a start record when built and an end record with the same name when
 * destroyed. Records nest correctly only if sections are destroyed in reverse order of creation.
 */
#include "common/concrete_state_logger.h"

namespace common::diagnostics::state::detail {

namespace {

// The boost::any keeps the overload's own parameter type, so a reader can tell a long from an
// unsigned long by the stored type.
template <typename Value>
void append_value(std::vector<StateRecord>& records, std::string name, Value value) {
    records.push_back(StateRecord{StateRecordType::value, std::move(name), boost::any(std::move(value))});
}

}  // namespace

ConcreteStateLogger::ConcreteStateLogger(std::vector<StateRecord>& records) : m_records(records) {
    write_trace("ConcreteStateLogger", "");
}

void ConcreteStateLogger::log(std::string name, std::string value) {
    append_value(m_records, std::move(name), std::move(value));
}

void ConcreteStateLogger::log(std::string name, bool value) {
    append_value(m_records, std::move(name), value);
}

void ConcreteStateLogger::log(std::string name, long value) {
    append_value(m_records, std::move(name), value);
}

void ConcreteStateLogger::log(std::string name, unsigned long value) {
    append_value(m_records, std::move(name), value);
}

void ConcreteStateLogger::log(std::string name, double value) {
    append_value(m_records, std::move(name), value);
}

std::unique_ptr<ChildSection> ConcreteStateLogger::create_child_section(std::string name) {
    return std::make_unique<ScopedSection>(m_records, std::move(name));
}

ScopedSection::ScopedSection(std::vector<StateRecord>& records, std::string name)
        : m_records(records), m_name(std::move(name)) {
    write_trace("ScopedSection", "");
    m_records.push_back(StateRecord{StateRecordType::section_start, m_name, boost::any()});
}

// Repeating the section's name lets a reader pair each end record with its start.
ScopedSection::~ScopedSection() {
    m_records.push_back(StateRecord{StateRecordType::section_end, m_name, boost::any()});
}

}  // namespace common::diagnostics::state::detail
