#include "apps/server_query.h"

#include <functional>
#include <string>

#include "apps/barcode_kit_definition.h"
#include "apps/result_translation.h"
#include "apps/server_information.h"
#include "common/io_utils.h"
#include "common/logger.h"
#include "common/trace.h"
#include "trellan/server_proxy.h"

namespace apps::server_query {

/** Names the trace domain of the queries, "apps::server_query::Trace". */
struct Trace {};

namespace {

using QueryTrace = common::diagnostics::tracing::TraceDomainHelper<Trace>;

void ignore_error(std::string /*what*/) {}

// The frame every query shares: a trace scope named after the query, and every
// exception derived from std::exception turned into a result code, those of
// the frame itself (its trace, a failed allocation) included.
template <typename Body>
Result run_query(const char* name, const std::string& address, uint32_t timeout_ms, Body&& body,
                 void (*on_error)(std::string) = ignore_error) {
    const auto query = [&]() -> Result {
        auto trace = QueryTrace::create_trace(name);
        trace.message("address: " + address);
        trace.message("timeout: " + std::to_string(timeout_ms));
        if (common::holds_nul(address)) {
            // ZeroMQ would read the endpoint only up to the NUL and ask another server.
            const std::string refusal = "The server address holds a NUL character.";
            trace.message(refusal);
            on_error(refusal);
            return Result::failed;
        }
        return body();
    };
    // A reference and a function pointer become std::functions without
    // allocating, so nothing can fail before get_result catches it.
    return get_result(std::ref(query), on_error);
}

}  // namespace

Result get_barcode_kits(std::vector<BarcodeKitDefinition>& kits, std::string address, uint32_t timeout_ms) {
    return run_query("get_barcode_kits", address, timeout_ms, [&] {
        const auto server_kits = trellan::server_proxy::get_barcode_kits(address, timeout_ms);
        // Built aside, so that a failure leaves the caller's list as it was.
        std::vector<BarcodeKitDefinition> definitions;
        definitions.reserve(server_kits.size());
        for (const auto& kit : server_kits) {
            definitions.push_back(create_barcode_kit_definition(kit));
        }
        kits.insert(kits.end(), definitions.begin(), definitions.end());
        return Result::success;
    });
}

Result get_server_statistics(ServerStatistics& statistics, std::string address, uint32_t timeout_ms) {
    return run_query("get_server_statistics", address, timeout_ms, [&] {
        const auto stats = trellan::server_proxy::get_server_statistics(address, timeout_ms);
        statistics.client_statistics.reserve(statistics.client_statistics.size() + stats.client_statistics.size());
        statistics.lifetime_reads_in = stats.lifetime_reads_in;
        statistics.lifetime_reads_out = stats.lifetime_reads_out;
        statistics.period_reads_in = stats.period_reads_in;
        statistics.period_reads_out = stats.period_reads_out;
        for (const auto& client : stats.client_statistics) {
            statistics.client_statistics.push_back({client.input_read_count, client.output_read_count});
        }
        return Result::success;
    });
}

Result get_server_internal_state(std::string& state, std::string address, uint32_t timeout_ms) {
    return run_query("get_server_internal_state", address, timeout_ms, [&] {
        state = trellan::server_proxy::get_server_internal_state(address, timeout_ms);
        return Result::success;
    });
}

Result get_server_information(std::string& information, std::string address, uint32_t timeout_ms) {
    return run_query("get_server_information", address, timeout_ms, [&] {
        information = extract_server_information(trellan::server_proxy::get_server_internal_state(address, timeout_ms));
        return Result::success;
    });
}

Result get_server_minimap_help(std::string& help, std::string& version, std::string address, uint32_t timeout_ms) {
    return run_query(
            "get_server_minimap_help", address, timeout_ms,
            [&] {
                // The proxy assigns both only when it succeeds.
                trellan::server_proxy::get_server_minimap_help_and_version(help, version, address, timeout_ms);
                return Result::success;
            },
            // Here, so that the log line names this query.
            [](std::string what) { COMMON_LOG(common::logging::error) << what; });
}

}  // namespace apps::server_query
