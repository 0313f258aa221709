#pragma once

/// @file
/// The static methods of `Trellan`: one-shot server queries and versions.
///
/// Each query releases the interpreter lock while it waits for the server and
/// returns (value, `Trellan.result` member).
///
/// A query is two exchanges with the server (a check that it answers, then
/// the query), each waiting up to four polls of `timeout_ms` for its reply: so a
/// dead address, or a server silent to the query, costs four times
/// `timeout_ms`. Nothing interrupts the wait: Python runs its signal handlers
/// once the query has returned.

#include <cstdint>
#include <string>

#include <pybind11/pybind11.h>

namespace pelmora {

/// ([{"kit_name", "first_index", "last_index", "is_both_ends"}, ...], success)
/// or (None, the failure).
pybind11::tuple get_barcode_kits(const std::string& address, uint32_t timeout_ms);
/// ({"lifetime_reads_in", "lifetime_reads_out", "period_reads_in",
/// "period_reads_out", "client_statistics": [{"input_read_count",
/// "output_read_count"}, ...]}, success) or (None, the failure).
pybind11::tuple get_server_stats(const std::string& address, uint32_t timeout_ms);
/// (the server information as JSON text, success) or ("No information
/// available", the failure).
pybind11::tuple get_server_information(const std::string& address, uint32_t timeout_ms);
/// (the server's internal state, success) or (None, the failure).
pybind11::tuple get_server_internal_state(const std::string& address, uint32_t timeout_ms);

/// (major, minor, patch) of the library's software version.
pybind11::tuple get_software_version();
/// (major, minor, patch) of the wire protocol.
pybind11::tuple get_protocol_version();

}  // namespace pelmora
