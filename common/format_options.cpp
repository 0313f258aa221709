/*
 * Builds Boost.Log line formatters for the 32 combinations of five optional line elements, and
 * shortens the Function attribute for display. Each combination is a compile-time layout index
 * whose bits select the appended elements. make_layout chains the append helpers in a fixed order,
 * and LAYOUTS holds one factory per index. CreateLogFormatters maps a FormatterSettings to that
 * index and calls its factory, so each call returns a newly built formatter.
 */
#include "common/format_options.h"

#include <array>
#include <string>
#include <utility>

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/log/expressions.hpp>
#include <boost/log/support/date_time.hpp>

namespace common::logging {

namespace expressions::detail {

// Example: "static void ns::A<int, char>::f(int)" is cut at "(" to "static void ns::A<int,
// char>::f", its template arguments are emptied to "static void ns::A<>::f", and everything up to
// the last blank is dropped, leaving "ns::A<>::f".
void format_pretty_function(const boost::log::record_view& record, boost::log::formatting_ostream& stream) {
    const auto value = boost::log::extract<std::string>(attributes::names::function(), record);
    if (!value) {
        return;
    }
    std::string name = value.get();
    const auto open_parenthesis = name.find('(');
    // Without a parameter list the text is written whole, unshortened.
    if (open_parenthesis == std::string::npos) {
        stream << name;
        return;
    }
    name.erase(open_parenthesis);

    // Template arguments may contain blanks; empty them before the return type
    // is found by the last blank.
    const auto first_open = name.find('<');
    if (first_open != std::string::npos) {
        const auto last_close = name.rfind('>');
        if (last_close != std::string::npos) {
            if (last_close > first_open) {
                name.erase(first_open + 1, last_close - first_open - 1);
            } else {
                // When the last '>' stands before the first '<', everything after that '<' is
                // dropped.
                name.erase(first_open + 1);
            }
        }
    }

    const auto last_blank = name.rfind(' ');
    if (last_blank != std::string::npos) {
        name.erase(0, last_blank + 1);
    }
    stream << name;
}

}  // namespace expressions::detail

namespace {

namespace expr = boost::log::expressions;

// Bits of the layout index, one per optional element.
constexpr unsigned TIMESTAMP = 16;
constexpr unsigned CHANNEL = 8;
constexpr unsigned SEVERITY = 4;
constexpr unsigned FUNCTION = 2;
constexpr unsigned THREAD_ID = 1;
// One layout for every combination of the five bits, 2^5 = 32, so any index built from them is in
// range.
constexpr size_t LAYOUT_COUNT = 32;

template <unsigned Layout, typename Expr>
auto append_timestamp(const Expr& line) {
    if constexpr ((Layout & TIMESTAMP) != 0) {
        return line << expr::format_date_time<boost::posix_time::ptime>("TimeStamp", "%Y-%m-%d %H:%M:%S.%f ");
    } else {
        return line;
    }
}

template <unsigned Layout, typename Expr>
auto append_channel(const Expr& line) {
    if constexpr ((Layout & CHANNEL) != 0) {
        return line << "[qel/" << attributes::log_channel << "] ";
    } else {
        return line;
    }
}

template <unsigned Layout, typename Expr>
auto append_severity(const Expr& line) {
    if constexpr ((Layout & SEVERITY) != 0) {
        return line << "{" << attributes::severity << "} ";
    } else {
        return line;
    }
}

template <unsigned Layout, typename Expr>
auto append_function(const Expr& line) {
    if constexpr ((Layout & FUNCTION) != 0) {
        return line << expr::wrap_formatter(&expressions::detail::format_pretty_function) << ": ";
    } else {
        return line;
    }
}

template <unsigned Layout, typename Expr>
auto append_thread_id(const Expr& line) {
    if constexpr ((Layout & THREAD_ID) != 0) {
        return line << "(thread: " << attributes::thread_id << ") ";
    } else {
        return line;
    }
}

// Each layout is composed at compile time, so rendering a record tests no flags.
template <unsigned Layout>
boost::log::formatter make_layout() {
    // The helpers nest innermost first, so the time stamp opens the line and the thread id comes
    // last before the message.
    return append_thread_id<Layout>(append_function<Layout>(
                   append_severity<Layout>(append_channel<Layout>(append_timestamp<Layout>(expr::stream)))))
           << expr::message;
}

using LayoutFactory = boost::log::formatter (*)();

template <size_t... Layouts>
constexpr std::array<LayoutFactory, LAYOUT_COUNT> layout_factories(std::index_sequence<Layouts...>) {
    return {&make_layout<Layouts>...};
}

// Filled at compile time with make_layout<0> through make_layout<31>; index 0 is the message
// alone.
constexpr auto LAYOUTS = layout_factories(std::make_index_sequence<LAYOUT_COUNT>());

}  // namespace

boost::log::formatter CreateLogFormatters(const FormatterSettings& settings) {
    // Example: with only the time stamp and the severity set, the index is 16 | 4 = 20, which
    // selects the layout writing the time stamp, then "{severity} ", then the message.
    const unsigned layout = (settings.show_timestamp ? TIMESTAMP : 0) | (settings.show_channel ? CHANNEL : 0) |
                            (settings.show_severity ? SEVERITY : 0) | (settings.show_function ? FUNCTION : 0) |
                            (settings.show_thread_id ? THREAD_ID : 0);
    return LAYOUTS[layout]();
}

}  // namespace common::logging
