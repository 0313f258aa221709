/*
 * Answers single questions from a server. Each public query builds one request, hands it to
 * exchange() (a new broker used for that one call), checks the reply's type, and turns the payload
 * into plain structs or text. A reply of the wrong type becomes ipc_tools::InvalidResponse; the
 * statistics, state and minimap queries first write that text to their trace through
 * throw_traced(). The converters read the flatbuffer tables and map absent fields to empty
 * strings, zeros or empty lists, and nothing here keeps state from one call to the next.
 */
#include "trellan/server_proxy.h"

#include "common/trace.h"
#include "ipc_tools/broker_errors.h"
#include "ipc_tools/query_code.h"
#include "ipc_tools/request_broker.h"
#include "trellan/reply_text.h"

namespace trellan::server_proxy {

using common::diagnostics::tracing::TraceDomainHelper;
using ipc_tools::Message;
using ipc_tools::message_type_as_string;
using ipc_tools::MessageType;

namespace {

using Domain = TraceDomainHelper<Trace>;

/** A fresh broker on a context of its own, connected to @p address, sends
 *  @p request; broker, socket and context end with the call. */
Message exchange(const std::string& address, uint32_t timeout_ms, Message request) {
    ipc_tools::RequestBroker broker;
    // The connection is set up before the request goes out, with the caller's time-out passed
    // through unchanged.
    broker.prepare_connection(address, timeout_ms);
    Message reply;
    // send_request() fills reply through its reference argument; nothing is caught here, so its
    // exceptions pass through the calling query to that query's caller.
    broker.send_request(request, reply);
    return reply;
}

// A string field left out of a flatbuffer table reads as a null pointer; it is mapped to an empty
// string so no caller dereferences null.
std::string string_or_empty(const flatbuffers::String* text) {
    return text != nullptr ? text->str() : std::string();
}

// Writes the text to the query's trace before throwing, so the failure appears both in the trace
// and in the exception.
[[noreturn]] void throw_traced(common::diagnostics::tracing::Trace& trace, const std::string& text) {
    trace.message(text);
    throw ipc_tools::InvalidResponse(text);
}

}  // namespace

std::vector<BarcodeKit> get_barcode_kits(std::string address, uint32_t timeout_ms) {
    auto trace = Domain::create_trace("get_barcode_kits");
    const Message reply = exchange(address, timeout_ms, Message(MessageType::GET_BARCODE_KITS, "", 0, ""));
    // This mismatch throws directly, so unlike the other queries its text does not reach the
    // trace.
    if (reply.get_type() != MessageType::RETURN_CONFIGS) {
        throw ipc_tools::InvalidResponse("Could not retrieve barcode kits from server, invalid reply: " +
                                         message_type_as_string(reply.get_type()));
    }
    return extract_barcoding_arrangements(reply);
}

ServerStats get_server_statistics(std::string address, uint32_t timeout_ms) {
    auto trace = Domain::create_trace("get_server_statistics");
    const Message reply = exchange(address, timeout_ms, Message(MessageType::GET_STATISTICS, "", 0, ""));
    if (reply.get_type() != MessageType::RETURN_STATISTICS) {
        throw_traced(trace, "Could not retrieve statistics from server, invalid reply: " +
                                    message_type_as_string(reply.get_type()));
    }
    // content_as_ServerStats() gives null when the payload holds a different table type; that case
    // returns all-zero statistics instead of an error.
    const auto* stats = reply.get_message_data()->content_as_ServerStats();
    return stats != nullptr ? get_stats_from_message(*stats) : ServerStats{};
}

std::string get_server_internal_state(std::string address, uint32_t timeout_ms) {
    auto trace = Domain::create_trace("get_server_internal_state");
    const Message reply =
            exchange(address, timeout_ms, ipc_tools::create_query_request(ipc_tools::QueryCode::internal_state, ""));
    // An internal-state query is answered with a generic RESPONSE whose text is the state itself.
    if (reply.get_type() != MessageType::RESPONSE) {
        throw_traced(trace, "Could not retrieve state from server, invalid reply: " +
                                    message_type_as_string(reply.get_type()));
    }
    return simple_reply_text(reply);
}

void get_server_minimap_help_and_version(std::string& help, std::string& version, std::string address,
                                         uint32_t timeout_ms) {
    auto trace = Domain::create_trace("get_server_minimap_help_and_version");
    // Shared prefix of both failure messages below.
    const std::string failure = "Could not retrieve minimap help from server, invalid reply";
    const Message reply = exchange(address, timeout_ms,
                                   ipc_tools::create_query_request(ipc_tools::QueryCode::minimap_help_and_version, ""));
    if (reply.get_type() != MessageType::RESPONSE) {
        std::string text = failure + ": " + message_type_as_string(reply.get_type());
        // A REQUEST_FAILED reply carries the server's explanation as its text, so that text is
        // appended; any other wrong type adds only its type name.
        if (reply.get_type() == MessageType::REQUEST_FAILED) {
            text += " " + simple_reply_text(reply);
        }
        throw_traced(trace, text);
    }

    const std::string text = simple_reply_text(reply);
    const auto last_newline = text.rfind('\n');
    // The two cases without a version are no newline at all and a newline as the final character.
    // Example: "abc\nxyz" has its last newline at 3, giving help "abc" and version "xyz"; "abc\n"
    // throws.
    if (last_newline == std::string::npos || last_newline + 1 == text.size()) {
        throw_traced(trace, failure + ", missing version information");
    }
    // The newline itself goes to neither part, and help keeps any earlier newlines, so help can
    // span several lines.
    help = text.substr(0, last_newline);
    version = text.substr(last_newline + 1);
    trace.message("help: " + help);
    trace.message("version: " + version);
}

BarcodeKit create_barcode_kit(const zorvan_ipc::BarcodeKitDefinition& definition) {
    auto trace = Domain::create_trace("create_barcode_kit");
    BarcodeKit kit;
    kit.kit_name = string_or_empty(definition.kit_name());
    kit.first_index = definition.first_index();
    kit.last_index = definition.last_index();
    kit.is_both_ends = definition.is_both_ends();
    kit.naming_flag = definition.naming_flag();
    kit.name_format = string_or_empty(definition.name_format());
    return kit;
}

std::vector<BarcodeKit> extract_barcoding_arrangements(const Message& reply) {
    auto trace = Domain::create_trace("extract_barcoding_arrangements");
    std::vector<BarcodeKit> kits;
    // A payload that is not ConfigData and a ConfigData without a barcode_kits list both give an
    // empty vector.
    const auto* config_data = reply.get_message_data()->content_as_ConfigData();
    const auto* definitions = config_data != nullptr ? config_data->barcode_kits() : nullptr;
    if (definitions != nullptr) {
        // The vector is sized once from the wire count, then each definition is converted in the
        // server's order.
        kits.reserve(definitions->size());
        for (const auto* definition : *definitions) {
            kits.push_back(create_barcode_kit(*definition));
        }
    }
    return kits;
}

ServerStats get_stats_from_message(const zorvan_ipc::ServerStats& stats) {
    auto trace = Domain::create_trace("get_stats_from_message");
    ServerStats result;
    result.lifetime_reads_in = stats.lifetime_reads_in();
    result.lifetime_reads_out = stats.lifetime_reads_out();
    result.period_reads_in = stats.period_reads_in();
    result.period_reads_out = stats.period_reads_out();
    // client_statistics is optional in the table: when it is absent the list stays empty,
    // otherwise each entry gives one ClientStats in the server's order.
    if (const auto* clients = stats.client_statistics()) {
        result.client_statistics.reserve(clients->size());
        for (const auto* client : *clients) {
            result.client_statistics.push_back({client->input_read_count(), client->output_read_count()});
        }
    }
    return result;
}

}  // namespace trellan::server_proxy
