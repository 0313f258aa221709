/*
 * Holds the module's Python docstrings as inline constexpr C strings in pelmora::docstrings, one
 * for each method of Trellan and for each test helper. Two macros build text shared by the four
 * server query functions, pasted in through adjacent string-literal concatenation. Each macro is
 * #undef'd after its last use, so it does not reach files that include this header. Several texts
 * state concrete waits and codes, such as four polls per reply and 8 seconds as 4 × 2000 ms, and
 * their numbers must change together with the parameters they are derived from.
 */
#pragma once

/// @file
/// The docstrings of the class `Trellan` and of the module's test functions.

namespace pelmora::docstrings {

// The free-time bound reuses connect()'s rounding of reconnect_timeout up to whole attempts: with
// the defaults (300 s, attempts of 4 × 2000 ms = 8 s) freeing can take 304 s. A change to that
// arithmetic has to be made here and in connect, finish and disconnect alike. The last literal has
// no trailing newline, so the docstring ends without one.
inline constexpr const char* init =
        "Create a client of the basecall server.\n"
        "\n"
        ":param address: The address of the basecall server: a port number on this host, host:port,\n"
        "                or an ipc:// address.\n"
        ":param config: The name of the basecalling configuration to use.\n"
        ":param num_threads: The number of library clients (1 to 100) that share the reads passed to\n"
        "                    this object, each with a connection of its own. Default 1.\n"
        "\n"
        "Raises RuntimeError if num_threads is outside 1 to 100.\n"
        "\n"
        "Freeing the object disconnects every client. That cannot be interrupted, and while a client\n"
        "retries a server that does not answer it can take up to the reconnect_timeout parameter (300\n"
        "seconds by default) rounded up to whole attempts, as connect() says: call disconnect() first,\n"
        "which Ctrl-C can cut short.";

// Bullets are padded to one column, and an entry wider than the column continues on a line
// indented to it. The query_timeout entry derives its 8-second default as four polls × 2000 ms,
// the same count as RequestBroker's four polls per reply. The failed code is all-or-nothing: no
// parameter is stored, and a RuntimeWarning names the key.
inline constexpr const char* set_params =
        "Parameter setter for connection to the server.\n"
        "\n"
        ":param params: A dict of parameter names and values.\n"
        ":returns: A code indicating whether the parameters were accepted.\n"
        "\n"
        "The allowed parameters are:\n"
        "\n"
        "* barcode_kits (str or list of str):          Barcode kits to use, separated by spaces. Default: none.\n"
        "* require_barcodes_both_ends (bool):          Require barcodes at both ends of a read. Default: server's.\n"
        "* enable_trim_barcodes (bool):                Trim barcodes from reads. Default: server's.\n"
        "* trim_adapters (bool):                       Trim adapters from reads. Default: server's.\n"
        "* trim_primers (bool):                        Trim primers from reads. Default: server's.\n"
        "* align_ref (str):                            Alignment index file. Default: none (no alignment).\n"
        "* bed_file (str):                             BED file of regions to report hits against. Default: none.\n"
        "* minimap_opt_string (str):                   Options for the aligner. Default: none.\n"
        "* move_enabled (bool):                        Return move tables with the called reads. Default: False.\n"
        "* barcode_list (str or list of str):          Barcodes to filter against. Default: server's.\n"
        "* pair_by_channel (bool):                     Pair duplex reads by channel rather than by time.\n"
        "                                              Default: False.\n"
        "* chunk_size (int):                           Chunk size for basecalling. Default: server's.\n"
        "* client_name (str):                          Name of the client, also used in trace file names.\n"
        "                                              Default: empty.\n"
        "* query_timeout (int):                        Milliseconds of one poll for a server reply, at least 1:\n"
        "                                              each request waits four polls for its reply (8 seconds\n"
        "                                              by default), as connect() says. Default: 2000.\n"
        "* pass_read_timeout (int):                    Milliseconds pass_read and pass_reads wait for queue space\n"
        "                                              when called with a wait of zero. Default: 0.\n"
        "* server_file_load_timeout (int):             Seconds the server may take to load the configuration,\n"
        "                                              alignment index and BED file. Default: 180.\n"
        "* connection_timeout (int):                   Time-out in milliseconds sent with the connection request.\n"
        "                                              Default: 15000.\n"
        "* reconnect_timeout (int):                    Seconds during which the client keeps reconnecting after the\n"
        "                                              server stops answering. Default: 300.\n"
        "* max_reads_queued (int):                     Size of the input queue, in reads or batches. Default: 20.\n"
        "* max_message_size (int):                     Samples per raw data block sent to the server, at least 1.\n"
        "                                              Default: 256000.\n"
        "* max_server_read_failures (int):             How often a read may be in flight when the connection is\n"
        "                                              re-established before it is given up. Default: 10.\n"
        "* priority (Trellan.read_priority):           Priority of the client's reads. Default: medium_priority.\n"
        "\n"
        "Possible return codes are:\n"
        "\n"
        "* success:            The parameters were stored.\n"
        "* already_connected:  The client is connected; parameters can only be set while disconnected.\n"
        "* failed:             A key is not allowed or a value has the wrong type or range, or a text holds a\n"
        "                      NUL character; no parameter was stored, and a RuntimeWarning names the key.";

// Exactly three status values are promised; connect's text says the error state lasts until
// disconnect() is called.
inline constexpr const char* get_status =
        "Get the status of the client.\n"
        "\n"
        ":returns: A code representing the status of the client.\n"
        "\n"
        "Possible return values are:\n"
        "\n"
        "* connected:           The client is connected to the server.\n"
        "* disconnected:        The client is not connected to a server, but is functioning properly.\n"
        "* error_state:         An error has occurred.";

// This is the message that connect's text says the error state carries, also shown in repr().
inline constexpr const char* get_error_message =
        "Get the error message, if any.\n"
        "\n"
        ":returns: The current error message string, if any.";

// No format is promised for the string, only that it is for diagnostics, so callers should capture
// it rather than parse it.
inline constexpr const char* get_internal_state =
        "For diagnostics/debugging use only.\n"
        "\n"
        ":returns: A string describing the internal state of the client.\n"
        "\n"
        "This information may be useful to capture if diagnosing an issue.";

// The waits were measured against a loopback port nobody listens on; they
// depend only on the two parameters.
inline constexpr const char* connect =
        "Connect to basecall server.\n"
        "\n"
        ":returns: A code indicating whether the connection was successful.\n"
        "\n"
        "Possible return codes are:\n"
        "\n"
        "* success:                      The client is connected to the server.\n"
        "* failed:                       The connection failed, or the client is in the error state.\n"
        "* already_connected:            The client is already connected.\n"
        "* timed_out:                    The server did not answer in time.\n"
        "* invalid_response:             The server sent an unexpected reply.\n"
        "* basecall_config_unavailable:  The server does not offer the basecalling configuration.\n"
        "* barcode_kit_unavailable:      The server does not support a requested barcode kit.\n"
        "* align_index_unavailable:      The server could not load the alignment index.\n"
        "* bed_file_unavailable:         The server could not load the BED file.\n"
        "\n"
        "A server that does not answer is tried again and again: another attempt starts while the\n"
        "reconnect_timeout parameter (300 seconds by default) has not passed since the first began. Against\n"
        "an address where no server answers, each attempt waits four times the query_timeout parameter\n"
        "(2000 ms by default: 8 seconds), so connect() returns timed_out after the reconnect_timeout\n"
        "rounded up to whole attempts, at least one: 304 seconds (38 attempts) by default, 8 seconds with\n"
        "a reconnect_timeout of 1, 16 seconds with 10. To wait less, set both lower with set_params():\n"
        "set_params({\"query_timeout\": 500, \"reconnect_timeout\": 1}) waits 2 seconds. The query_timeout\n"
        "bounds every reply of the server, so one much shorter than a loaded server takes to answer makes\n"
        "its requests time out.\n"
        "\n"
        "Ctrl-C stops the wait within about 200 ms and raises KeyboardInterrupt (or whatever exception a\n"
        "signal handler raises); the client is then disconnected.\n"
        "\n"
        "The library clients connect in turn, and the first that does not connect ends the call with its\n"
        "code: the clients connected before it are disconnected again, the ones after it are not asked,\n"
        "and it stays as it ended. In the error state it gives the reason in get_error_message() and\n"
        "repr(), and connect() returns failed until disconnect() is called. already_connected changes\n"
        "nothing: the connection goes on.\n"
        "\n"
        "When a thread cannot be started (RuntimeError \"Resource temporarily unavailable\", as at a\n"
        "process's thread limit), the error is raised and every library client is left disconnected:\n"
        "connect() may be called again at once.";

// One text serves both pass_read and pass_reads, hence the "read or list of reads" parameter. The
// read_tag range ends at 2^32 − 1, the full unsigned 32-bit span. A wait of zero falls back to
// pass_read_timeout, whose set_params default is also 0. The interruption paragraph separates the
// wait for room, which can be cut short with the read still the caller's, from the taking of
// reads, after which a KeyboardInterrupt comes only once the call has returned, with the reads
// accepted.
inline constexpr const char* pass_read =
        "Pass a read to the basecall server.\n"
        "\n"
        ":param read: A dict holding the read (pass_read), or a list of such dicts (pass_reads).\n"
        ":param wait_duration_ms: Milliseconds to wait for room in the input queue; zero uses the\n"
        "                         pass_read_timeout parameter. Must not be negative.\n"
        ":returns: A code indicating whether the read was accepted.\n"
        "\n"
        "The read dict must hold:\n"
        "\n"
        "* read_tag (int):          A number from 0 to 4294967295 identifying the read.\n"
        "* read_id (str):           The read's unique identifier; must not be empty.\n"
        "* raw_data (numpy array):  The raw signal: a one-dimensional int16 array.\n"
        "* daq_offset (float):      The offset that turns raw samples into picoamperes.\n"
        "* daq_scaling (float):     The scaling that turns raw samples into picoamperes.\n"
        "* sampling_rate (float):   Samples per second.\n"
        "* start_time (int):        The read's start time in samples; not negative.\n"
        "\n"
        "It may also hold:\n"
        "\n"
        "* override_scaling (bool): Use scaling_med and scaling_mad instead of the server's scaling.\n"
        "* scaling_med (float):     The median to scale by.\n"
        "* scaling_mad (float):     The median absolute deviation to scale by.\n"
        "* channel (int):           The channel the read came from.\n"
        "* mux (int):               The mux the read came from.\n"
        "* run_id (str):            The run the read belongs to.\n"
        "* duration (int):          The number of samples; replaced by the length of raw_data.\n"
        "\n"
        "Other keys are ignored, but every key must be a str (or bytes). Possible return codes are:\n"
        "\n"
        "* read_accepted:        The read was queued for basecalling.\n"
        "* not_accepting_reads:  The client is not connected, or no more reads are accepted.\n"
        "* queue_full:           The input queue stayed full for the whole wait.\n"
        "* bad_read:             The read lacks a required key, holds a value of the wrong type or range,\n"
        "                        or holds a key that is not a str; a RuntimeWarning says which.\n"
        "\n"
        "A read_id or run_id holding a NUL character is a bad_read too, and so are a list in which a\n"
        "read_tag repeats, a read whose read_tag is already queued or in flight in the library client\n"
        "that takes it, and, with a duplex configuration, a read without channel, mux and run_id. The\n"
        "RuntimeWarning names the key and its value, or the read_tag and the indices in the list. Where\n"
        "the warning filters make an error of it (warnings.simplefilter(\"error\"), python -W error),\n"
        "that error is raised instead of returning bad_read, and no read was taken.\n"
        "\n"
        "Ctrl-C stops the wait for room within about 200 ms and raises KeyboardInterrupt (or whatever\n"
        "exception a signal handler raises); a read stopped while it waited for room is not accepted and\n"
        "stays the caller's. A signal that arrives once that wait is over, while the client takes the\n"
        "reads, is handled by Python only after the call has returned: the exception is raised then,\n"
        "and the reads were accepted. So after a KeyboardInterrupt from pass_read() or pass_reads() the\n"
        "reads may have been taken; those taken come back from get_completed_reads() like any other.";

// The failure rule, worked through: a call converts A and B, then raises on C while D is pending.
// The next call returns A and B alone; C now waits behind D, and reads completing later come after
// C. Each read thus comes back once as long as it fits in memory by itself, and a read that always
// fails holds back only itself. Overlapping calls each take reads of their own.
inline constexpr const char* get_completed_reads =
        "Get completed reads.\n"
        "\n"
        ":returns: A list of lists of completed reads.\n"
        "\n"
        "The list will be empty if no reads are available to be returned. Otherwise, each entry will be a list of "
        "dicts\n"
        "containing the basecalled reads. If the original read was not split during processing, this list will "
        "have a length of 1\n"
        "\n"
        "A call that raises (MemoryError, or what a warning's handler raises, such as KeyboardInterrupt)\n"
        "loses no read and returns none twice. The reads it converted before the failure come back from\n"
        "the next call, alone, so that they can be freed before more are converted; a read that failed\n"
        "waits behind the reads pending at that moment, and reads that complete later come after it. A\n"
        "caller that catches MemoryError and calls again thus gets every read exactly once, as long as\n"
        "each read alone fits in the memory left, and a read that fails every time holds back only itself.\n"
        "\n"
        "Calls may overlap (on other threads, or from a warning's handler while a call converts): each\n"
        "takes and converts reads of its own. What a call that raised left behind goes to the next call\n"
        "that starts, whichever thread makes it.";

// The Ctrl-C bound grows with the client count: with num_threads 4 it is about 200 + 3 × 100 = 500
// ms. A timeout of zero means no limit, and past the timeout an unanswering server can stretch the
// call to disconnect()'s bound.
inline constexpr const char* finish =
        "Blocks until all reads are finished processing.\n"
        "\n"
        ":param timeout: The timeout (in seconds) to wait for all reads to completed. A timeout of zero means no "
        "timeout.\n"
        ":returns: A code indicating whether the call was successful.\n"
        "\n"
        "Possible return codes are:\n"
        "\n"
        "* success:        The request was successfully received, all remaining reads can be obtained.\n"
        "* not_ready:      The timeout period elapsed without all reads being complete.\n"
        "* failed:         Something has gone wrong. The client will now be in the error state.\n"
        "* no_connection:  The client is not currently connected to a server.\n"
        "\n"
        "Once the timeout has passed, and while the server does not answer, it can also wait as long as\n"
        "disconnect() does. Ctrl-C stops it within about 200 ms (up to 100 ms more for each further\n"
        "library client) and raises KeyboardInterrupt (or whatever exception a signal handler raises):\n"
        "the client is then disconnected, and every read accepted comes back from get_completed_reads(),\n"
        "those not yet called without results.";

// The wait is per block. With the default max_message_size of 256000, a read of 600000 samples
// goes in three blocks (256000, 256000, 88000), and each unanswered block counts as a lost
// connection after four polls (8 s by default). Ctrl-C costs about 200 ms per library client, so
// four clients can take about 800 ms to give up.
inline constexpr const char* disconnect =
        "Disconnect from the basecall server.\n"
        "\n"
        ":returns: A code indicating whether the call was successful.\n"
        "\n"
        "Puts the client into the disconnected state, disconnecting from the server if required and\n"
        "clearing any error message. To reconnect after an error, call this before connect().\n"
        "\n"
        "It waits until every connection has ended: as long as the server takes to answer the request\n"
        "under way, to accept every block still to go of the read being sent (a read goes in blocks of\n"
        "max_message_size samples, and once its first block is sent the rest follow), and to answer the\n"
        "notice of disconnecting. A block left unanswered for four polls of query_timeout is a lost\n"
        "connection: while the server does not answer, the wait goes on until a reconnection attempt gets\n"
        "through or, at the end of an attempt, the reconnect_timeout parameter (300 seconds by default)\n"
        "has passed, as connect() says. Ctrl-C makes it give up waiting within about 200 ms for each\n"
        "library client, without telling the server; it still disconnects every client, then raises\n"
        "KeyboardInterrupt (or whatever exception a signal handler raises).\n"
        "\n"
        "Possible return codes are:\n"
        "\n"
        "* success:        The client is now disconnected.\n"
        "* no_connection:  The client was not connected to a server.";

// Like get_alignment_sam_header, this returns a (value, code) tuple with only two codes, unlike
// the query functions' longer list.
inline constexpr const char* get_basecalling_config =
        "Get the basecalling config used by this client.\n"
        "\n"
        ":returns: A tuple containing a dict representing the configuration and a code indicating "
        "success/failure.\n"
        "\n"
        "Possible return codes are:\n"
        "\n"
        "* success:        The request was successfully received, and the configuration has been returned.\n"
        "* no_connection:  The client is not currently connected to a server.";

// No failure code beyond no_connection is promised; the header comes first in the tuple, the code
// second.
inline constexpr const char* get_alignment_sam_header =
        "Get the SAM header for the alignment index file in use by this client.\n"
        "\n"
        ":returns: A tuple containing the SAM header and a code indicating whether the header was successfully "
        "retrieved.\n"
        "\n"
        "Possible return codes are:\n"
        "\n"
        "* success:        The request was successfully received, and the SAM header has been returned.\n"
        "* no_connection:  The client is not currently connected to a server.";

// Measured against a loopback port nobody listens on and against the test
// server silent to the query: 2.0 s for a timeout of 500, 4.0 s for 1000.
// Eight times is the bound of two exchanges of four polls each.
#define PELMORA_QUERY_WAIT                                                                              \
    "The query is two exchanges with the server, a check that it answers and the query itself, and\n"   \
    "each waits up to four polls of timeout for its reply. So when no server answers at the address,\n" \
    "or it answers the check but not the query, the call returns timed_out after four times timeout\n"  \
    "(2 seconds for a timeout of 500). Eight times timeout is the most it waits: a check answered\n"    \
    "only in its last poll, then a query left unanswered. Ctrl-C does not cut the wait short:\n"        \
    "KeyboardInterrupt is raised once the call has returned, and its result is lost."

// Each line is its own literal with a backslash continuation, so the macro expands to one
// concatenated string. It is #undef'd after get_server_information because
// get_server_internal_state shows no code list.
#define PELMORA_QUERY_RESULT_CODES                                          \
    "Possible return codes are:\n"                                          \
    "\n"                                                                    \
    "* success:           The server answered.\n"                           \
    "* failed:            The query failed for another reason.\n"           \
    "* bad_reply:         The server's reply could not be interpreted.\n"   \
    "* bad_request:       The server rejected the request.\n"               \
    "* invalid_response:  The server sent a reply of an unexpected kind.\n" \
    "* timed_out:         The server did not answer in time."

// The "\n" literals around the two macros put a blank line between the parameters, the code list
// and the wait text. With a timeout of 500 and no server, the call returns timed_out after 2 s and
// waits at most 4 s.
inline constexpr const char* get_barcode_kits =
        "Query method for retrieving barcode kits supported by the server.\n"
        "\n"
        ":param address: The address of the basecall server.\n"
        ":param timeout: Milliseconds per poll for the server's reply; each reply is polled for up to\n"
        "                four times (see below).\n"
        ":returns: A tuple containing a list of dicts, one per barcode kit (None on failure), and a code\n"
        "          indicating whether the call succeeded.\n"
        "\n" PELMORA_QUERY_RESULT_CODES
        "\n"
        "\n" PELMORA_QUERY_WAIT;

// Same layout and wait arithmetic as get_barcode_kits; only the result, a dict or None, differs.
inline constexpr const char* get_server_stats =
        "Query method for retrieving the server statistics.\n"
        "\n"
        ":param address: The address of the basecall server.\n"
        ":param timeout: Milliseconds per poll for the server's reply; each reply is polled for up to\n"
        "                four times (see below).\n"
        ":returns: A tuple containing a dict of the statistics (None on failure) and a code indicating\n"
        "          whether the call succeeded.\n"
        "\n" PELMORA_QUERY_RESULT_CODES
        "\n"
        "\n" PELMORA_QUERY_WAIT;

// Here a paragraph about the JSON result sits between the code list and the wait text. "future.\n"
// plus the "\n" before the macro keeps the same blank-line spacing as the other queries.
inline constexpr const char* get_server_information =
        "Confirm that a server at the specified address exists, and get basic information\n"
        "about the server.\n"
        "\n"
        ":param address: The address of the basecall server.\n"
        ":param timeout: Milliseconds per poll for the server's reply; each reply is polled for up to\n"
        "                four times (see below).\n"
        ":returns: A tuple containing a string of server information and a code indicating whether the\n"
        "          call succeeded.\n"
        "\n" PELMORA_QUERY_RESULT_CODES
        "\n"
        "\n"
        "On success the string is the server's information as JSON text. Additional fields may be added in the "
        "future.\n"
        "\n" PELMORA_QUERY_WAIT;

#undef PELMORA_QUERY_RESULT_CODES

// This is the last user of PELMORA_QUERY_WAIT, which is undefined right after it; the text lists
// no result codes.
inline constexpr const char* get_server_internal_state =
        "For diagnostics/debugging use only.\n"
        "\n"
        ":returns: A tuple containing a string describing the internal state of the server and a code indicating "
        "whether\n"
        "          the call succeeded, or why it failed.\n"
        "\n"
        "This information may be useful to capture if diagnosing an issue.\n"
        "\n" PELMORA_QUERY_WAIT;

#undef PELMORA_QUERY_WAIT

// The version is promised as a (major, minor, patch) triple, like get_protocol_version's.
inline constexpr const char* get_software_version =
        "Get the software version that the library was compiled from.\n"
        "\n"
        ":returns: A tuple containing the major, minor, and patch version numbers.";

// Same triple shape as get_software_version, for the protocol the client speaks.
inline constexpr const char* get_protocol_version =
        "Get the protocol version that the server client is using.\n"
        "\n"
        ":returns: A tuple containing the major, minor, and patch version numbers.";

// The texts from here on describe test helpers, each named after the conversion it exercises.
inline constexpr const char* test_metadata_to_dict =
        "Helper function for use in testing conversion of Metadata objects to a Python dicts";
inline constexpr const char* test_datasets_to_dict =
        "Helper function for use in testing conversion of DatasetMap objects to Python dicts.";
inline constexpr const char* test_dict_to_readholder =
        "Helper function for use in testing conversion of python dict to ReadHolder object.";
inline constexpr const char* test_readholder_to_dict =
        "Helper function for use in testing conversion of a ReadHolder object to a python dict.";
inline constexpr const char* test_str_list_concat =
        "Helper function for use in testing the str_list_to_std_string() function.";
// The last helper text; nothing after it uses either macro.
inline constexpr const char* test_config_details_to_dict =
        "Helper function for use in testing the config_details_to_dict() function.";

}  // namespace pelmora::docstrings
