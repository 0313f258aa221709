#pragma once

/**
 * @file server_query.h
 * @brief One-shot questions to a basecall server, without a client object and
 *        without registering with the server.
 *
 * Each query takes the server address and a reply time-out as its last two
 * arguments:
 * - the address is "ipc://<path>" (used unchanged), a port number on this
 *   host ("5555" becomes "tcp://localhost:5555"), or "<host>:<port>"
 *   (prefixed with "tcp://");
 * - the time-out is that of one poll for a reply, in milliseconds. The query
 *   first pings the server and then sends its request, each given up on
 *   after four polls. An address nobody serves, or a server that answers the
 *   ping at once but not the request, makes the call return `timed_out`
 *   after four times the time-out (2.0 s for 500 ms and 8.0 s for 2000 ms,
 *   measured on loopback). Eight times, and a few milliseconds of the
 *   call's own, is the most any call waits: a ping answered only in its last
 *   poll, then a request left unanswered (measured 7.9 times, 3.97 s for
 *   500 ms and 15.8 s for 2000 ms, with the ping answered after 3.9 times
 *   the time-out).
 *
 * Every query returns an apps::Result and writes its outputs only on
 * `success`; on any other result the outputs are left exactly as they were.
 * No query throws a std::exception: every failure is a result code, a failure
 * of the platform itself included, but for one that ends the process (below).
 * Failures map as follows:
 * - `timed_out`: the server cannot be reached or did not answer in time;
 * - `invalid_response`: the server answered with a reply of an unexpected kind;
 * - `bad_request`: the server rejected the request;
 * - `bad_reply`: the server's reply could not be interpreted;
 * - `failed`: anything else: an address holding a NUL character (no server
 *   is asked then), and a failure of the platform (std::bad_alloc, or
 *   std::system_error from a lock or a thread), unless it strikes inside the
 *   exchange with the server, which reports it as its own failure: a
 *   time-out during the first heartbeat, `bad_reply` while a reply is read.
 * Only get_server_minimap_help() tells why, in the error log; the others drop
 * the reason. The operations of apps::Trellan (apps/trellan.h) follow another
 * rule: a failure of the platform on the calling thread passes through them
 * as an exception.
 *
 * One failure of the platform is no result code: each call has a ZeroMQ
 * context of its own, and libzmq ends the process (SIGABRT, "Resource
 * temporarily unavailable (src/thread.cpp:...)") when it cannot start that
 * context's threads, as in a process at its thread or address-space limit.
 *
 * Blocking and thread safety: each call blocks its thread until it returns.
 * The queries share no state with each other or with apps::Trellan objects
 * (each call opens and closes its own connection), so any number of threads
 * may query at once, also while clients are connected.
 *
 * @code
 *   std::vector<apps::server_query::BarcodeKitDefinition> kits;
 *   if (apps::server_query::get_barcode_kits(kits, "5555", 2000) == apps::Result::success) {
 *       for (const auto& kit : kits) {
 *           std::cout << kit.kit_name() << " " << kit.generate_barcode_name(kit.first_index(), 0) << "\n";
 *       }
 *   }
 * @endcode
 */

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "apps/export.h"
#include "apps/result_codes.h"

namespace apps::server_query {

/**
 * @brief A barcode kit as the server describes it.
 *
 * Immutable: copies share one implementation object, so copying is cheap and
 * a copy stays valid after the object it was copied from is destroyed. Any
 * number of threads may use one definition at once.
 */
class TRELLAN_EXPORT BarcodeKitDefinition {
public:
    class KitDefinitionImpl;

    /**
     * @param kit_name name of the kit
     * @param first_index first barcode index of the kit
     * @param last_index last barcode index of the kit; a kit whose first index
     *        is negative or above its last index has no index range
     * @param is_both_ends whether the kit's barcodes are at both ends of a read
     * @param naming_flag with it set, barcode 12 is named with "a" appended
     * @param name_format pattern of the kit's barcode names, holding one
     *        integer conversion such as "barcode%02i"
     */
    BarcodeKitDefinition(std::string kit_name, int32_t first_index, int32_t last_index, bool is_both_ends,
                         bool naming_flag, std::string name_format);

    /** @brief A copy of the kit's name. */
    std::string kit_name() const;
    int32_t first_index() const;
    int32_t last_index() const;
    bool is_both_ends() const;

    /**
     * @brief The name of barcode @p index: the name format filled with the
     *        index (e.g. "barcode05"), or the name format unchanged for a kit
     *        without an index range. @p second_index does not influence it.
     * @throws std::out_of_range "get_outer_barcode index <index> out of range
     *         [<first> .. <last>]" when the kit has an index range and
     *         @p index lies outside it.
     * @throws std::runtime_error when the name format does not hold exactly
     *         one integer conversion.
     */
    std::string generate_barcode_name(int32_t index, int32_t second_index) const;

private:
    std::shared_ptr<const KitDefinitionImpl> m_impl;
};

/** @brief The reads one connected client passed in and got back. */
struct ClientStatistics {
    uint32_t input_read_count = 0;
    uint32_t output_read_count = 0;
};

/** @brief The server's read counters. */
struct ServerStatistics {
    uint64_t lifetime_reads_in = 0;
    uint64_t lifetime_reads_out = 0;
    uint64_t period_reads_in = 0;
    uint64_t period_reads_out = 0;
    /** One entry per client the server reports, in the server's order. */
    std::vector<ClientStatistics> client_statistics;
};

/**
 * @brief The barcode kits the server supports.
 * @param kits on success, one definition per kit is appended, in the
 *        server's order; the entries already there stay
 */
TRELLAN_EXPORT Result get_barcode_kits(std::vector<BarcodeKitDefinition>& kits, std::string address,
                                       uint32_t timeout_ms);

/**
 * @brief The server's read statistics.
 * @param statistics on success, the four counters are replaced and the
 *        server's per-client entries are appended to client_statistics,
 *        after the entries already there
 */
TRELLAN_EXPORT Result get_server_statistics(ServerStatistics& statistics, std::string address, uint32_t timeout_ms);

/**
 * @brief The server's internal state, as the server writes it (JSON text).
 * @param state replaced on success
 */
TRELLAN_EXPORT Result get_server_internal_state(std::string& state, std::string address, uint32_t timeout_ms);

/**
 * @brief The "ServerInformation" member of the server's internal state, as
 *        compact JSON text (no blanks or line breaks between tokens, members
 *        in the server's order). Any nesting depth is read without
 *        recursion.
 * @param information replaced on success
 * @returns `failed` when the internal state is not a JSON object holding a
 *          "ServerInformation" member
 */
TRELLAN_EXPORT Result get_server_information(std::string& information, std::string address, uint32_t timeout_ms);

/**
 * @brief The help text and version of the server's aligner.
 *
 * The only query that reports why it failed: the reason goes to the error log.
 * @param help replaced on success by the help text
 * @param version replaced on success by the version text
 * @returns `invalid_response` also when the server's text carries no version
 *          (no line break, or nothing after the last one)
 */
TRELLAN_EXPORT Result get_server_minimap_help(std::string& help, std::string& version, std::string address,
                                              uint32_t timeout_ms);

}  // namespace apps::server_query
