#pragma once

/**
 * @file server_proxy.h
 * @brief One-shot questions to a basecall server, without registering with it.
 *
 * Each query opens a request broker of its own (a new ZeroMQ context and
 * socket), checks that the server answers a heartbeat ping, sends one request
 * and closes everything again; nothing is shared or cached, so queries may run
 * on any number of threads at once. The address is any form the request
 * broker accepts; the time-out is that of one poll for a reply, in
 * milliseconds (a reply is given up on after four polls).
 *
 * Failures leave as exceptions:
 * - ipc_tools::TimeoutError "Failed to establish connection with address: "
 *   + endpoint when the ping is not answered;
 * - whatever the broker's send_request() throws (ipc_tools::TimeoutError,
 *   BadReply, BadRequest, std::system_error, zmq::error_t);
 * - ipc_tools::InvalidResponse for a reply of the wrong type, as documented
 *   per query.
 */

#include <cstdint>
#include <string>
#include <vector>

#include "ipc_tools/message.h"
#include "ipc_tools/zorvan_ipc_generated.h"

namespace trellan::server_proxy {

/** One barcode kit the server supports. */
struct BarcodeKit {
    std::string kit_name;
    int32_t first_index = 0;
    int32_t last_index = 0;
    bool is_both_ends = false;
    /** Changes the name of barcode 12 only, where barcode names are made. */
    bool naming_flag = false;
    /** The server's pattern for barcode names. Server input: use it only
     *  through the validating barcode-naming functions, never as a format. */
    std::string name_format;
};

/** The read counters of one client of the server. */
struct ClientStats {
    uint32_t input_read_count = 0;
    uint32_t output_read_count = 0;
};

/** The server's read counters. */
struct ServerStats {
    uint64_t lifetime_reads_in = 0;
    uint64_t lifetime_reads_out = 0;
    uint64_t period_reads_in = 0;
    uint64_t period_reads_out = 0;
    /** In the server's order. */
    std::vector<ClientStats> client_statistics;
};

/** Names the trace domain of the queries, "trellan::server_proxy::Trace". */
struct Trace {};

/** The kits the server supports, in its order.
 *  @throws ipc_tools::InvalidResponse "Could not retrieve barcode kits from
 *          server, invalid reply: " + reply type, unless RETURN_CONFIGS */
std::vector<BarcodeKit> get_barcode_kits(std::string address, uint32_t timeout_ms);

/** @throws ipc_tools::InvalidResponse "Could not retrieve statistics from
 *          server, invalid reply: " + reply type, unless RETURN_STATISTICS */
ServerStats get_server_statistics(std::string address, uint32_t timeout_ms);

/** The server's internal-state text.
 *  @throws ipc_tools::InvalidResponse "Could not retrieve state from server,
 *          invalid reply: " + reply type, unless RESPONSE */
std::string get_server_internal_state(std::string address, uint32_t timeout_ms);

/**
 * The aligner's help text and version: the reply text split at its last
 * newline, which belongs to neither. @p help and @p version are assigned only
 * on success.
 * @throws ipc_tools::InvalidResponse "Could not retrieve minimap help from
 *         server, invalid reply: " + reply type (+ " " + reply text for
 *         REQUEST_FAILED), unless RESPONSE; "Could not retrieve minimap help
 *         from server, invalid reply, missing version information" when the
 *         text has no newline or ends in its only last one.
 */
void get_server_minimap_help_and_version(std::string& help, std::string& version, std::string address,
                                         uint32_t timeout_ms);

/** The six fields of @p definition; absent ones give empty or zero values. */
BarcodeKit create_barcode_kit(const zorvan_ipc::BarcodeKitDefinition& definition);

/** The kits listed in @p reply's ConfigData, in order; none when it lists none. */
std::vector<BarcodeKit> extract_barcoding_arrangements(const ipc_tools::Message& reply);

/** The counters of @p stats; absent ones read 0. */
ServerStats get_stats_from_message(const zorvan_ipc::ServerStats& stats);

}  // namespace trellan::server_proxy
