/*
 * Renders a flat list of state records as JSON or as indented text. JsonFormatter first measures
 * the nesting depth without recursion and rejects reports deeper than the encoder allows. It then
 * builds the object tree with read_section_to_json(), which recurses once per section and returns
 * the index where it stopped. IndentationFormatter walks the records once, keeping only a count of
 * open sections. Both use the same value conversions, which accept five held types and an empty
 * value.
 */
#include "common/state_formatter.h"

#include <algorithm>
#include <sstream>
#include <typeinfo>

namespace common::diagnostics::state {

namespace {

// The encoder's limit, counting the root object as one level.
constexpr size_t MAX_NESTING_DEPTH = 1024;

// The type's name comes from std::type_info::name(), whose text is implementation-defined.
std::runtime_error invalid_value_type(const std::type_info& type) {
    return std::runtime_error(std::string("invalid type held as state record value: ") + type.name());
}

nlohmann::ordered_json to_json(const boost::any& value) {
    // An empty any becomes JSON null.
    if (value.empty()) {
        return nullptr;
    }
    const std::type_info& type = value.type();
    if (type == typeid(bool)) {
        return boost::any_cast<bool>(value);
    }
    if (type == typeid(long)) {
        return boost::any_cast<long>(value);
    }
    if (type == typeid(unsigned long)) {
        return boost::any_cast<unsigned long>(value);
    }
    if (type == typeid(double)) {
        return boost::any_cast<double>(value);
    }
    if (type == typeid(std::string)) {
        return boost::any_cast<const std::string&>(value);
    }
    // Matching is by exact type: an int or a float held directly is rejected, not widened.
    throw invalid_value_type(type);
}

std::string to_text(const boost::any& value) {
    if (value.empty()) {
        return std::string();
    }
    const std::type_info& type = value.type();
    if (type == typeid(bool)) {
        return boost::any_cast<bool>(value) ? "true" : "false";
    }
    if (type == typeid(long)) {
        return std::to_string(boost::any_cast<long>(value));
    }
    if (type == typeid(unsigned long)) {
        return std::to_string(boost::any_cast<unsigned long>(value));
    }
    if (type == typeid(double)) {
        // Fixed notation with six decimals, so 0.5 gives "0.500000" and 1e-7 gives "0.000000".
        return std::to_string(boost::any_cast<double>(value));  // "%f"
    }
    if (type == typeid(std::string)) {
        return boost::any_cast<const std::string&>(value);
    }
    throw invalid_value_type(type);
}

// How deep the sections nest, the root counting as one. Checked before the
// report is read, whose reading recurses once per level.
size_t nesting_depth(const std::vector<StateRecord>& records) {
    // The root counts as depth 1; e.g. start, start, end, end gives depths 2, 3, 2, 1 and a result
    // of 3.
    size_t depth = 1;
    size_t deepest = 1;
    for (const auto& record : records) {
        if (record.type == StateRecordType::section_start) {
            deepest = std::max(deepest, ++depth);
        } else if (record.type == StateRecordType::section_end && depth > 1) {
            // An unmatched end is not counted below the root here; read_section_to_json() leads to
            // its rejection.
            --depth;
        }
    }
    return deepest;
}

}  // namespace

unsigned long read_section_to_json(nlohmann::ordered_json& section, const std::vector<StateRecord>& records,
                                   unsigned long index) {
    for (; index < records.size(); ++index) {
        const StateRecord& record = records[index];
        switch (record.type) {
            case StateRecordType::section_start: {
                auto child = nlohmann::ordered_json::object();
                // The child returns the index it stopped at, and the loop's ++index steps past it;
                // for a child that ran off the end this overshoots records.size().
                index = read_section_to_json(child, records, index + 1);
                section[record.name] = std::move(child);
                break;
            }
            case StateRecordType::section_end:
                // Returns without advancing, so the caller sees the end record's own index.
                return index;
            case StateRecordType::value:
                section[record.name] = to_json(record.value);
                break;
            default:
                break;
        }
    }
    return index;
}

std::string JsonFormatter::operator()(const std::vector<StateRecord>& records) const {
    auto trace = create_trace("operator()");
    // Checked first so that read_section_to_json() never recurses deeper than the limit.
    if (nesting_depth(records) > MAX_NESTING_DEPTH) {
        throw StateEncodingError("Data item nesting exceeds limit in options");
    }
    auto root = nlohmann::ordered_json::object();
    // An end with no open section stops the root early, e.g. [end] returns 0 for a size of 1; a
    // section left open makes the parent's ++index overshoot, e.g. [start] returns 2 for a size of
    // 1. Both fail this test, while [start, end] returns 2 for a size of 2.
    if (read_section_to_json(root, records, 0) != records.size()) {
        throw std::runtime_error("malformed state_table");
    }
    // Report values can come from the server: bad UTF-8 must not fail the report.
    return "\n" + root.dump(4, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string IndentationFormatter::operator()(const std::vector<StateRecord>& records) const {
    auto trace = create_trace("operator()");
    std::ostringstream text;
    text << '\n';
    size_t depth = 0;
    for (const auto& record : records) {
        // Built from the depth before this record, so a section's name line sits at its parent's
        // level and its values one level deeper.
        const std::string indentation(4 * depth, ' ');
        switch (record.type) {
            case StateRecordType::section_start:
                text << indentation << record.name << '\n';
                ++depth;
                break;
            case StateRecordType::section_end:
                // Text already written to the stream is discarded when this throws.
                if (depth == 0) {
                    throw std::runtime_error("Malformed StateTable detected while formatting.");
                }
                --depth;
                break;
            case StateRecordType::value:
                // An empty value prints nothing after ": ".
                text << indentation << record.name << ": " << to_text(record.value) << '\n';
                break;
            default:
                break;
        }
    }
    return text.str();
}

}  // namespace common::diagnostics::state
