/*
 * Builds and reads the connection string a client registers with. build_connection_string makes
 * the two paths canonical and refuses any value that would break pair notation, using
 * find_unsafe_value. It then writes the config name, ":" and the pairs. parse undoes this on the
 * server side: it splits off the config at the first ":>", reads the pairs with
 * connection_string::get_kvps, and stores each registered client option under its registered type
 * through store_option and extract_value. Both sides walk the same RegisteredClientOptions list,
 * so that registry decides which options travel.
 */
#include "ipc_tools/connection_info.h"

#include <sstream>
#include <stdexcept>
#include <typeindex>
#include <utility>

#include "common/io_utils.h"
#include "common/trace.h"
#include "ipc_tools/client_options.h"
#include "ipc_tools/connection_string.h"
#include "ipc_tools/metadata_values.h"

namespace ipc_tools {

namespace {

using vorn::data_wrappers::v2::Metadata;
namespace keys = connection_string;

// Ends the configuration name. parse looks for it together with ">", which is why
// find_unsafe_value refuses a ":" in config: a ":" followed by a pair would move the boundary.
constexpr char CONFIG_SEPARATOR = ':';
const std::string PARSE_ERROR_PREFIX = "Failed to parse barcoding options in connection string: ";

std::string unsafe_value_message(const std::string& parameter, const std::string& forbidden, const std::string& value) {
    return "Connection parameter '" + parameter + "' must not contain " + forbidden + ": " + value;
}

// True when the value would end its pair early and start a new one; an empty value passes.
bool holds_pair_separator(const std::string& value) {
    return value.find(keys::PAIR_SEPARATOR) != std::string::npos;
}

// Formatted extraction: leading white space is skipped and text after the
// value is ignored; false when nothing of type T begins the text.
template <typename T>
bool extract_value(const std::string& text, T& value) {
    // For example, " 42abc" read as int32_t gives 42 and true, and "abc" sets failbit and gives
    // false. Without boolalpha a bool reads only as a number 0 or 1, so "true" fails.
    std::istringstream stream(text);
    stream >> value;
    return !stream.fail();
}

template <typename T>
bool store_extracted(Metadata& options, const std::string& name, const std::string& text) {
    // Value-initialised, and inserted only after a successful read, so a failed read stores
    // nothing under the name.
    T value{};
    if (!extract_value(text, value)) {
        return false;
    }
    options.insert(name, value);
    return true;
}

// Stores @p text under @p name as @p type; false when the text does not read
// as that type or the type is not one the reader knows.
bool store_option(Metadata& options, const std::string& name, std::type_index type, const std::string& text) {
    // Strings are stored verbatim and never fail, even when empty.
    if (type == typeid(std::string)) {
        options.insert(name, text);
        return true;
    }
    if (type == typeid(bool)) {
        return store_extracted<bool>(options, name, text);
    }
    if (type == typeid(int32_t)) {
        return store_extracted<int32_t>(options, name, text);
    }
    if (type == typeid(uint32_t)) {
        return store_extracted<uint32_t>(options, name, text);
    }
    if (type == typeid(int64_t)) {
        return store_extracted<int64_t>(options, name, text);
    }
    if (type == typeid(uint64_t)) {
        return store_extracted<uint64_t>(options, name, text);
    }
    if (type == typeid(float)) {
        return store_extracted<float>(options, name, text);
    }
    if (type == typeid(double)) {
        return store_extracted<double>(options, name, text);
    }
    // Any other registered type makes parse reject the whole connection string.
    return false;
}

}  // namespace

std::optional<std::string> ConnectionInfo::find_unsafe_value() const {
    // config is the only value also checked for ":", because parse ends the config name at the
    // first ":>".
    if (config.find_first_of(std::string{CONFIG_SEPARATOR, keys::PAIR_SEPARATOR}) != std::string::npos) {
        return unsafe_value_message("config", "':' or '>'", config);
    }
    // The order of this table decides which offending field is reported when several hold ">".
    const std::pair<const char*, const std::string*> fields[] = {
            {"client_name", &client_name}, {"barcode_kits", &barcode_kits},
            {"align_ref", &align_ref},     {"minimap_opt_string", &minimap_opt_string},
            {"bed_file", &bed_file},
    };
    for (const auto& [name, value] : fields) {
        if (holds_pair_separator(*value)) {
            return unsafe_value_message(name, "'>'", *value);
        }
    }
    // Each registered option is looked up as a string, and its value is checked only when extract
    // succeeds.
    const client_options::RegisteredClientOptions registry;
    for (const std::string& name : registry.option_names) {
        std::string* value = nullptr;
        if (client_options.extract(name, value) && holds_pair_separator(*value)) {
            return unsafe_value_message(name, "'>'", *value);
        }
    }
    return std::nullopt;
}

std::string ConnectionInfo::build_connection_string() {
    align_ref = common::make_canonical_path(align_ref);
    bed_file = common::make_canonical_path(bed_file);
    // Checked after the paths are made canonical: the working directory can
    // bring a ">" into a relative path.
    if (const auto unsafe = find_unsafe_value()) {
        throw std::invalid_argument(*unsafe);
    }

    // For example, config "dna_fast", timeout 5000 and name "c1" give
    // "dna_fast:>timeout_interval=5000>client_name=c1", followed by any option pairs.
    std::string text = config + CONFIG_SEPARATOR;
    keys::append_pair(text, keys::KEY_CONNECTION_CLIENT_TIMEOUT, std::to_string(timeout_ms));
    keys::append_pair(text, keys::KEY_CLIENT_NAME, client_name);
    const client_options::RegisteredClientOptions registry;
    // Walking the registry leaves unregistered options out and fixes the order of the option
    // pairs.
    for (const std::string& name : registry.option_names) {
        if (client_options.exists(name)) {
            keys::append_pair(text, name, client_options.get_as_string(name));
        }
    }
    return text;
}

std::optional<ConnectionInfo> ConnectionInfo::parse(const std::string& text, std::string& error) {
    auto trace = common::diagnostics::tracing::TraceDomainHelper<ConnectionInfo>::create_trace("parse");
    trace.message(text);

    ConnectionInfo info;
    // The search is for the two-character string ":>", so a ":" not followed by ">" stays in the
    // name. For example, "a:b:>x=1" gives config "a:b" and pair part ">x=1".
    const size_t config_end = text.find(std::string{CONFIG_SEPARATOR, keys::PAIR_SEPARATOR});
    std::string pair_part = text;
    if (config_end == std::string::npos) {
        info.config = text;
    } else {
        info.config = text.substr(0, config_end);
        // Skips only the ":", so the pair part keeps its leading ">" as get_kvps requires.
        pair_part = text.substr(config_end + 1);
    }
    // Text with no pairs after the config, such as "dna_fast", returns a record with only config
    // set and leaves error untouched.
    if (pair_part.empty() || pair_part.front() != keys::PAIR_SEPARATOR) {
        return info;
    }

    // error is set before the first failure point and cleared only on success, so every early
    // nullopt below leaves it filled.
    error = PARSE_ERROR_PREFIX + pair_part;
    const auto pairs = keys::get_kvps(pair_part);
    if (!pairs) {
        return std::nullopt;
    }
    const auto client_name = pairs->find(keys::KEY_CLIENT_NAME);
    if (client_name != pairs->end()) {
        info.client_name = client_name->second;
    }
    const auto timeout = pairs->find(keys::KEY_CONNECTION_CLIENT_TIMEOUT);
    // An absent time-out leaves timeout_ms at 0; one that does not begin with a uint32_t number
    // rejects the whole text.
    if (timeout != pairs->end() && !extract_value(timeout->second, info.timeout_ms)) {
        return std::nullopt;
    }
    // option_types.at(name) expects a type entry for every registered name.
    const client_options::RegisteredClientOptions registry;
    for (const std::string& name : registry.option_names) {
        const auto pair = pairs->find(name);
        if (pair != pairs->end() &&
            !store_option(info.client_options, name, registry.option_types.at(name), pair->second)) {
            return std::nullopt;
        }
    }
    // The four string fields copy their client options; an option that is absent, or stored as
    // another type, gives an empty string.
    info.barcode_kits = metadata_values::or_default<std::string>(info.client_options, "barcode_kits");
    info.align_ref = metadata_values::or_default<std::string>(info.client_options, "align_ref");
    info.bed_file = metadata_values::or_default<std::string>(info.client_options, "bed_file");
    info.minimap_opt_string = metadata_values::or_default<std::string>(info.client_options, "minimap_opt_string");
    error.clear();
    return info;
}

}  // namespace ipc_tools
