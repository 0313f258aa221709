/*
 * Exposes server queries and version numbers to Python. Each query function runs the blocking
 * library call through `unlocked`, then builds Python objects from the filled output and returns a
 * (value, result code) tuple. The value is None when the code is not success, except in
 * `get_server_information`, which always returns its text. The version functions contact no server
 * and return (major, minor, patch).
 */
#include "python/server_queries.h"

#include <vector>

#include "apps/result_codes.h"
#include "apps/server_query.h"
#include "apps/trellan.h"
#include "python/interpreter_lock.h"

namespace py = pybind11;
namespace query = apps::server_query;
using apps::Result;

namespace pelmora {

namespace {

// Runs `query` with the interpreter lock released.
template <typename Query>
Result unlocked(Query&& query) {
    // The guard's scope ends with this function, so all Python objects are built only after it
    // ends. The query lambdas therefore touch only C++ values.
    UnlockedInterpreter unlocked_interpreter;
    return query();
}

// Decodes strictly: text from the server that is not UTF-8 raises UnicodeDecodeError.
py::str text(const std::string& value) {
    // The length-taking constructor keeps embedded NUL characters instead of stopping at the first
    // one.
    return py::str(value.data(), value.size());
}

py::tuple version_numbers(const apps::VersionTag& version) {
    return py::make_tuple(version.major, version.minor, version.patch);
}

}  // namespace

py::tuple get_barcode_kits(const std::string& address, uint32_t timeout_ms) {
    std::vector<query::BarcodeKitDefinition> kits;
    const Result result = unlocked([&] { return query::get_barcode_kits(kits, address, timeout_ms); });
    // On failure, any kits the query filled are dropped and None is returned.
    if (result != Result::success) {
        return py::make_tuple(py::none(), result);
    }
    py::list kit_dicts;
    for (const auto& kit : kits) {
        py::dict kit_dict;
        // A kit name that is not UTF-8 raises here, even though the query itself succeeded.
        kit_dict["kit_name"] = text(kit.kit_name());
        kit_dict["first_index"] = kit.first_index();
        kit_dict["last_index"] = kit.last_index();
        kit_dict["is_both_ends"] = kit.is_both_ends();
        kit_dicts.append(std::move(kit_dict));
    }
    return py::make_tuple(std::move(kit_dicts), result);
}

py::tuple get_server_stats(const std::string& address, uint32_t timeout_ms) {
    query::ServerStatistics statistics;
    const Result result = unlocked([&] { return query::get_server_statistics(statistics, address, timeout_ms); });
    if (result != Result::success) {
        return py::make_tuple(py::none(), result);
    }
    py::list clients;
    // Builds one dict per entry, in the order of `client_statistics`; the list is positional, not
    // keyed by client.
    for (const auto& client : statistics.client_statistics) {
        py::dict client_dict;
        client_dict["input_read_count"] = client.input_read_count;
        client_dict["output_read_count"] = client.output_read_count;
        clients.append(std::move(client_dict));
    }
    py::dict statistics_dict;
    statistics_dict["lifetime_reads_in"] = statistics.lifetime_reads_in;
    statistics_dict["lifetime_reads_out"] = statistics.lifetime_reads_out;
    statistics_dict["period_reads_in"] = statistics.period_reads_in;
    statistics_dict["period_reads_out"] = statistics.period_reads_out;
    statistics_dict["client_statistics"] = std::move(clients);
    return py::make_tuple(std::move(statistics_dict), result);
}

py::tuple get_server_information(const std::string& address, uint32_t timeout_ms) {
    // This default text is returned whenever the query leaves `information` unchanged, whatever
    // the result code.
    std::string information = "No information available";
    const Result result = unlocked([&] { return query::get_server_information(information, address, timeout_ms); });
    return py::make_tuple(text(information), result);
}

py::tuple get_server_internal_state(const std::string& address, uint32_t timeout_ms) {
    std::string state;
    const Result result = unlocked([&] { return query::get_server_internal_state(state, address, timeout_ms); });
    if (result != Result::success) {
        return py::make_tuple(py::none(), result);
    }
    // The text is decoded only on success.
    return py::make_tuple(text(state), result);
}

// Unlike the queries, this one neither releases the lock nor contacts a server.
py::tuple get_software_version() {
    return version_numbers(apps::Trellan::get_software_version());
}

py::tuple get_protocol_version() {
    return version_numbers(apps::Trellan::get_protocol_version());
}

}  // namespace pelmora
