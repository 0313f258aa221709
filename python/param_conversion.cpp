/*
 * Turns the values of a Python parameter dictionary into typed entries of a metadata table.
 * `find_param_type` gives a key's required type, and `expected_param_value` words what that type
 * accepts for a refusal. `convert_param_value` dispatches on that type. A string type goes through
 * `param_text`, which takes a str or joins a list of str with `str_list_to_std_string`; every
 * other type goes through the chain of `store_as`. Both lookup tables are built during static
 * initialisation and only read afterwards.
 */
#include "python/param_conversion.h"

#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <utility>

#include "ipc_tools/client_options.h"
#include "python/value_conversion.h"
#include "python/value_description.h"

namespace py = pybind11;

namespace pelmora {

namespace {

// Its `option_types` table is searched before `client_parameter_types` by `find_param_type`.
const client_options::RegisteredClientOptions registered_client_options;

// The parameters of the library's client that are not client options sent to
// the server.
const std::map<std::string, std::type_index> client_parameter_types = {
        {"client_name", typeid(std::string)},           {"query_timeout", typeid(uint32_t)},
        {"pass_read_timeout", typeid(uint32_t)},        {"server_file_load_timeout", typeid(uint32_t)},
        {"connection_timeout", typeid(uint32_t)},       {"reconnect_timeout", typeid(uint32_t)},
        {"max_reads_queued", typeid(uint64_t)},         {"max_message_size", typeid(uint64_t)},
        {"max_server_read_failures", typeid(uint64_t)},
};

// The UTF-8 text of the str @p str; the binding library's cast error for one
// that cannot be encoded.
std::string str_text(py::handle str) {
    // None here means the str has no UTF-8 form, such as a lone surrogate.
    std::optional<std::string> text = utf8_of(str);
    if (!text) {
        throw_cast_error();
    }
    return std::move(*text);
}

// A value that is neither a str nor a list yields the empty string, so an int given for a string
// parameter stores "".
std::string param_text(py::handle value) {
    if (py::isinstance<py::str>(value)) {
        return str_text(value);
    }
    if (py::isinstance<py::list>(value)) {
        // When the list holds a non-str item, the partial text is thrown away.
        auto [all_text, text] = str_list_to_std_string(value.cast<py::list>());
        if (!all_text) {
            throw std::runtime_error("Could not convert python list to string.");
        }
        return text;
    }
    return {};
}

// Returns false without touching @p params when @p type is not T, so the caller can chain calls
// and stop at the first match.
template <typename T>
bool store_as(vorn::data_wrappers::v2::Metadata& params, const std::string& key, py::handle value,
              std::type_index type) {
    if (type != std::type_index(typeid(T))) {
        return false;
    }
    params.insert(key, number_of<T>(value));
    return true;
}

}  // namespace

const std::type_index* find_param_type(const std::string& key) {
    // Options are searched first, so a key present in both tables resolves to the option's type.
    // The returned pointer refers into a const map and stays valid for the program's life.
    for (const auto* table : {&registered_client_options.option_types, &client_parameter_types}) {
        const auto entry = table->find(key);
        if (entry != table->end()) {
            return &entry->second;
        }
    }
    return nullptr;
}

std::string expected_param_value(std::type_index type) {
    if (type == std::type_index(typeid(std::string))) {
        return "a str or a list of str";
    }
    if (type == std::type_index(typeid(bool))) {
        return "a bool";
    }
    if (type == std::type_index(typeid(uint32_t))) {
        return int_range_text<uint32_t>();
    }
    if (type == std::type_index(typeid(uint64_t))) {
        return int_range_text<uint64_t>();
    }
    if (type == std::type_index(typeid(int32_t))) {
        return int_range_text<int32_t>();
    }
    if (type == std::type_index(typeid(int64_t))) {
        return int_range_text<int64_t>();
    }
    // Reached for float, double and any other type.
    return "a number";
}

void convert_param_value(vorn::data_wrappers::v2::Metadata& params, const std::string& key, py::handle value,
                         std::type_index type) {
    // Strings are handled before the numeric chain because `store_as` has no case for them.
    if (type == std::type_index(typeid(std::string))) {
        std::string text = param_text(value);
        // Parameter texts travel on as C strings (paths, the server's texts), which end at a NUL.
        if (text.find('\0') != std::string::npos) {
            throw std::invalid_argument("it holds a NUL character.");
        }
        params.insert(key, std::move(text));
        return;
    }
    // `||` short-circuits, so at most one entry is stored; a type matching none of the seven
    // stores nothing and raises nothing.
    store_as<bool>(params, key, value, type) || store_as<int32_t>(params, key, value, type) ||
            store_as<uint32_t>(params, key, value, type) || store_as<int64_t>(params, key, value, type) ||
            store_as<uint64_t>(params, key, value, type) || store_as<float>(params, key, value, type) ||
            store_as<double>(params, key, value, type);
}

// Trace: ["", "b"] gives "b", because the empty first item leaves the text empty and adds no
// blank. ["a", "", "b"] gives "a  b", because the empty middle item still adds a blank.
std::pair<bool, std::string> str_list_to_std_string(const py::list& items) {
    std::string text;
    for (const py::handle item : items) {
        if (!py::isinstance<py::str>(item)) {
            // The partial text returned here is discarded by `param_text`.
            return {false, text};
        }
        if (!text.empty()) {
            text += ' ';
        }
        text += str_text(item);
    }
    return {true, text};
}

}  // namespace pelmora
