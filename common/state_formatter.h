#pragma once

/**
 * @file state_formatter.h
 * @brief Renderings of an internal-state report: JSON and indented text.
 *
 * Both are stateless formatters for context::request_state(). JsonFormatter
 * gives "\n" followed by the report as JSON with 4 blanks of indentation per
 * level, one object per section, members in the order first written (a name
 * written twice in one section keeps its first place and takes the last value):
 * @code
 *
 *   {
 *       "A": {
 *           "x": 1,
 *           "S": {
 *               "y": true
 *           }
 *       }
 *   }
 * @endcode
 * IndentationFormatter gives "\n" and then one line per section name and per
 * "name: value", indented by 4 blanks per open section.
 */

#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/state_logger.h"
#include "common/trace.h"

namespace common::diagnostics::state {

/** The report could not be encoded as JSON (sections nested too deeply). */
class StateEncodingError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/**
 * Sets the members of @p section from @p records, starting at @p index: a
 * section record becomes a nested object, a value record a member. Stops at
 * a section end record, returning its index, or at the end, returning the
 * number of records.
 * @throws std::runtime_error "invalid type held as state record value: " and
 *         the type's name for a value other than bool, long, unsigned long,
 *         double, std::string or nothing (null).
 */
unsigned long read_section_to_json(nlohmann::ordered_json& section, const std::vector<StateRecord>& records,
                                   unsigned long index);

class JsonFormatter : private common::diagnostics::tracing::TraceDomain<JsonFormatter> {
public:
    /**
     * @throws std::runtime_error "malformed state_table" for records that do not
     *         nest, the invalid-type error of read_section_to_json(), and
     *         StateEncodingError for sections nested more than 1023 deep.
     *         Text that is not valid UTF-8 is written with replacement characters.
     */
    std::string operator()(const std::vector<StateRecord>& records) const;
};

class IndentationFormatter : private common::diagnostics::tracing::TraceDomain<IndentationFormatter> {
public:
    /**
     * Doubles are written with six decimals. Sections left open are not an error.
     * @throws std::runtime_error "Malformed StateTable detected while formatting."
     *         for a section end with no open section, and the invalid-type error.
     */
    std::string operator()(const std::vector<StateRecord>& records) const;
};

}  // namespace common::diagnostics::state
