#pragma once

// What a client registers with: the record behind the connection string that
// CONNECT carries, and the server's reading of that text.

#include <cstdint>
#include <optional>
#include <string>

#include "vorn/data_wrappers/metadata.h"

namespace ipc_tools {

/**
 * A client's registration request. A plain, copyable value; any thread may
 * build or read one.
 *
 * The connection string is the configuration name, ":", then the pairs
 * ">timeout_interval=<timeout_ms>", ">client_name=<client_name>" and one pair
 * per registered client option present in `client_options`, in registration
 * order (see client_options.h). The kits, the index, the aligner options and
 * the BED file travel only as those client options; `priority` travels in the
 * CONNECT request's value field.
 */
struct ConnectionInfo {
    /// Name of the basecalling configuration.
    std::string config;
    std::string client_name;
    /// Barcode kit names.
    std::string barcode_kits;
    /// Path of the alignment index.
    std::string align_ref;
    /// Aligner options.
    std::string minimap_opt_string;
    /// Path of the BED file.
    std::string bed_file;
    int32_t priority = 2;
    /// Client options by name; only registered ones are sent.
    vorn::data_wrappers::v2::Metadata client_options;
    /// The client's time-out in milliseconds.
    uint32_t timeout_ms = 0;

    /**
     * Why this request cannot be written in pair notation: the text names the
     * first field or registered client option whose value holds ">" (a value
     * with ">" would add pairs of its own choosing, such as another index
     * path), or a `config` holding ":" or ">". None when every value is safe.
     * Checks `config`, `client_name`, `barcode_kits`, `align_ref`,
     * `minimap_opt_string`, `bed_file`, then the registered string options.
     * Never throws except std::bad_alloc.
     */
    std::optional<std::string> find_unsafe_value() const;

    /**
     * Makes `align_ref`, then `bed_file`, canonical in this record (empty and
     * absolute paths stay as they are; a relative one becomes the canonical
     * path of the existing file it names) and returns the connection string.
     * Options whose names are not registered are left out; values are
     * rendered as Metadata::get_as_string does (bool "1"/"0", integers in
     * decimal).
     *
     * @throws std::runtime_error "Error while converting relative path <path>
     *         to file: <reason>" when a relative path cannot be resolved; a
     *         path replaced before the failure stays replaced.
     * @throws std::invalid_argument with the text of find_unsafe_value() when a
     *         value (checked after the paths are made canonical) cannot be
     *         carried safely; nothing is built.
     */
    std::string build_connection_string();

    /**
     * The server's reading of a connection string. The text up to the first
     * ":>" is `config` (the whole text when there is none); the pairs from
     * that ">" on give the time-out, the client name and the registered
     * options, stored with their registered types in `client_options` and,
     * for the four string options that have fields, in those fields too.
     * Unknown pairs are ignored; `priority` stays 2.
     *
     * A text without pairs succeeds with only `config` set and leaves
     * @p error untouched. On success @p error is emptied. Nothing is returned,
     * and @p error is "Failed to parse barcoding options in connection string: "
     * followed by the pair part, when the pairs are not in pair notation, or
     * "timeout_interval" or a bool or number option does not begin with a
     * number of its type (text after the number is ignored).
     */
    static std::optional<ConnectionInfo> parse(const std::string& text, std::string& error);
};

}  // namespace ipc_tools
