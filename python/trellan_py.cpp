#include "python/trellan_py.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <list>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <typeindex>
#include <utility>
#include <vector>

#include "python/interpreter_lock.h"
#include "python/library_refusals.h"
#include "python/metadata_conversion.h"
#include "python/param_conversion.h"
#include "python/read_conversion.h"
#include "python/value_conversion.h"
#include "python/value_description.h"

namespace py = pybind11;
namespace v2 = vorn::data_wrappers::v2;

namespace apps {

namespace {

constexpr int max_clients = 100;

void keep_first_failure(Result& outcome, Result result) {
    if (outcome == Result::success) {
        outcome = result;
    }
}

void keep_last_failure(Result& outcome, Result result) {
    if (result != Result::success) {
        outcome = result;
    }
}

// After a library call that can wait, with the interpreter lock held again:
// raises what stopped it.
void raise_pending_error() {
    if (PyErr_Occurred() != nullptr) {
        throw py::error_already_set();
    }
}

uint32_t checked_wait(int wait_duration_ms) {
    if (wait_duration_ms < 0) {
        throw std::invalid_argument("wait_duration_ms. Must be greater than or equal to zero.");
    }
    return static_cast<uint32_t>(wait_duration_ms);
}

// Warns of @p problem with a RuntimeWarning, as Python code calling
// warnings.warn does: a warning the caller's filters turn into an error is
// raised.
void warn(const std::string& problem) {
    // Read identifiers come from the caller: decode what is not UTF-8 leniently.
    const auto text = py::reinterpret_steal<py::str>(
            PyUnicode_DecodeUTF8(problem.data(), static_cast<py::ssize_t>(problem.size()), "replace"));
    if (!text) {
        throw py::error_already_set();
    }
    py::module_::import("warnings").attr("warn")(text, py::handle(PyExc_RuntimeWarning), 1);
}

// Warns about each problem of the method @p where. A warning the caller's
// filters turn into an error is reported as unraisable: the method's result
// (reads already out of the library, a parameter refused) must still reach
// the caller.
void warn_about(const std::vector<std::string>& problems, const char* where) {
    for (const auto& problem : problems) {
        try {
            warn(problem);
        } catch (py::error_already_set& error) {
            // Only the warning itself, raised by the caller's filters. Any other
            // error (a MemoryError, a KeyboardInterrupt) is not the problem's
            // and passes on.
            if (!error.matches(PyExc_Warning)) {
                throw;
            }
            error.discard_as_unraisable(where);
        }
    }
}

// One group of called reads as a list of dicts, warned about before it is
// returned.
py::list converted_group(const std::vector<Read>& group) {
    std::vector<std::string> problems;
    py::list reads;
    for (const auto& read : group) {
        reads.append(pelmora::completed_read_to_dict(read, problems));
    }
    warn_about(problems, "pelmora.Trellan.get_completed_reads");
    return reads;
}

// Takes one entry of the dictionary given to set_params into @p values or
// @p priority; why it is refused, naming the key, when it is.
std::optional<std::string> take_param(py::handle key_object, py::handle value, v2::Metadata& values,
                                      std::optional<Read::Priority>& priority) {
    const std::optional<std::string> key_text = pelmora::text_of(key_object);
    if (!key_text) {
        const char* reason = PyUnicode_Check(key_object.ptr()) ? "it cannot be encoded as UTF-8." : "it is not a str.";
        return "Parameter key " + pelmora::describe_value(key_object) + " refused: " + reason;
    }
    const std::string& key = *key_text;
    const auto refused = [&key](const std::exception& error) {
        return "Parameter '" + key + "' refused: " + error.what();
    };
    const std::type_index* type = pelmora::find_param_type(key);
    try {
        if (type != nullptr) {
            pelmora::convert_param_value(values, key, value, *type);
        } else if (key == "priority") {
            priority = value.cast<Read::Priority>();
        } else {
            return "Parameter '" + key + "' refused: the client has no such parameter.";
        }
    } catch (const py::cast_error&) {
        const std::string expected =
                type != nullptr ? pelmora::expected_param_value(*type) : "a member of Trellan.read_priority";
        return "Parameter '" + key + "' refused: it must be " + expected + ", not " + pelmora::describe_value(value) +
               ".";
    } catch (const std::runtime_error& error) {
        return refused(error);  // a list holding something other than a str
    } catch (const std::invalid_argument& error) {
        return refused(error);  // a text holding a NUL character
    }
    return std::nullopt;
}

}  // namespace

TrellanPy::TrellanPy(const std::string& address, const std::string& config, int num_threads) {
    if (num_threads < 1 || num_threads > max_clients) {
        throw std::runtime_error("Invalid number of worker threads specified.");
    }
    m_clients.reserve(static_cast<size_t>(num_threads));
    for (int i = 0; i < num_threads; ++i) {
        m_clients.push_back(std::make_unique<Trellan>(address, config, "", true));
        m_clients.back()->set_interruption_check(pelmora::python_wants_to_stop);
    }
}

TrellanPy::~TrellanPy() {
    // Python objects are released while the interpreter lock is still held.
    for (auto& left : m_uncollected) {
        left.converted = py::object();
    }
    // The clients hold no Python object and no library thread calls into
    // Python, so other Python threads may run while they are torn down.
    pelmora::UnlockedInterpreter unlocked;
    m_clients.clear();
    m_uncollected.clear();
}

Result TrellanPy::set_params(const py::dict& params) {
    if (m_clients.front()->get_status() != ConnectionStatus::disconnected) {
        return Result::already_connected;
    }
    v2::Metadata values;
    std::optional<Read::Priority> priority;
    for (const auto& [key_object, value] : params) {
        if (auto refusal = take_param(key_object, value, values, priority)) {
            warn_about({*refusal}, "pelmora.Trellan.set_params");
            return Result::failed;
        }
    }

    Result outcome = Result::success;
    for (auto& client : m_clients) {
        if (priority) {
            keep_first_failure(outcome, client->set_priority(*priority));
        }
        if (!values.empty()) {
            keep_first_failure(outcome, client->set_params(values));
        }
    }
    return outcome;
}

ConnectionStatus TrellanPy::get_status() const {
    return m_clients.front()->get_status();
}

std::string TrellanPy::get_error_message() const {
    std::string messages;
    for (const auto& client : m_clients) {
        const std::string message = client->get_error_message();
        if (message.empty()) {
            continue;
        }
        if (!messages.empty()) {
            messages += '\n';
        }
        messages += message;
    }
    return messages;
}

std::string TrellanPy::get_internal_state() const {
    std::string states;
    for (const auto& client : m_clients) {
        if (!states.empty()) {
            states += '\n';
        }
        states += client->get_internal_state();
    }
    return states;
}

Result TrellanPy::connect() {
    Result result = Result::success;
    {
        pelmora::UnlockedInterpreter unlocked;
        size_t asked = 0;
        try {
            while (asked < m_clients.size() && result == Result::success) {
                result = m_clients[asked++]->connect();
            }
        } catch (...) {
            // The library leaves the client whose connect threw disconnected;
            // the ones before it must not stay connected to take reads in turn.
            disconnect_first(asked - 1);
            throw;
        }
        if (result != Result::success) {
            // Only the clients this call connected: the failing one stays as
            // its library client left it (in error, saying why, until
            // disconnect(); an interrupted one disconnected already), and
            // already_connected from the first one changes nothing. Also when
            // an exception is pending: these clients' checks see it and give
            // up at once.
            disconnect_first(asked - 1);
        }
    }
    raise_pending_error();
    return result;
}

void TrellanPy::disconnect_first(size_t count) {
    for (size_t i = 0; i < count; ++i) {
        try {
            m_clients[i]->disconnect();
        } catch (const std::exception&) {
            // Only the platform fails here (a lock, an allocation): the other
            // clients must still end disconnected, and the caller is owed the
            // connect's own failure rather than this one.
        }
    }
}

Trellan& TrellanPy::take_turn() {
    Trellan& client = *m_clients[m_next_client];
    m_next_client = (m_next_client + 1) % m_clients.size();
    return client;
}

PassReadResult TrellanPy::pass_read(const py::dict& read, int wait_duration_ms) {
    // Refusals are said as the library says why it refuses a read (its
    // clients warn of refused reads); a warning the caller's filters make an
    // error of is raised, with nothing taken.
    Read converted;
    std::string refusal;
    if (!pelmora::dict_to_read(read, converted, &refusal)) {
        warn("Read refused: " + refusal);
        return PassReadResult::bad_read;
    }
    const uint32_t wait = checked_wait(wait_duration_ms);
    if (const std::optional<std::string> own_refusal = pelmora::module_refusal(converted)) {
        warn(*own_refusal);
        return PassReadResult::bad_read;
    }
    Trellan& client = take_turn();
    PassReadResult result;
    {
        pelmora::UnlockedInterpreter unlocked;
        result = client.pass_read(converted, wait);
    }
    raise_pending_error();
    if (result == PassReadResult::bad_read) {
        warn(pelmora::library_refusal(client, converted));
    }
    return result;
}

PassReadResult TrellanPy::pass_reads(const py::list& reads, int wait_duration_ms) {
    // Refused as in pass_read.
    std::vector<Read> converted;
    std::string refusal;
    if (!pelmora::list_to_reads(reads, converted, &refusal)) {
        warn(refusal);
        return PassReadResult::bad_read;
    }
    const uint32_t wait = checked_wait(wait_duration_ms);
    if (const std::optional<std::string> own_refusal = pelmora::module_refusal(converted)) {
        warn(*own_refusal);
        return PassReadResult::bad_read;
    }
    Trellan& client = take_turn();
    PassReadResult result;
    {
        pelmora::UnlockedInterpreter unlocked;
        result = client.pass_reads(converted, wait);
    }
    raise_pending_error();
    if (result == PassReadResult::bad_read) {
        warn(pelmora::library_refusal(client, converted));
    }
    return result;
}

py::list TrellanPy::get_completed_reads() {
    try {
        return collect();
    } catch (const std::runtime_error&) {
        // pybind11 reports a Python object it could not allocate as
        // std::runtime_error, with the interpreter's MemoryError pending:
        // the caller gets that MemoryError.
        raise_pending_error();
        throw;
    }
}

py::list TrellanPy::collect() {
    const auto converted = std::find_if(m_uncollected.begin(), m_uncollected.end(),
                                        [](const Uncollected& left) { return static_cast<bool>(left.converted); });
    if (converted != m_uncollected.end()) {
        // Alone, so that the caller may free them before more is converted.
        return py::reinterpret_steal<py::list>(converted->converted.release());
    }
    std::list<Uncollected> pending;
    pending.splice(pending.end(), m_uncollected);
    if (pending.empty()) {
        pending.emplace_back();
    }
    py::object result;
    try {
        // Behind what failed calls left: reads that complete later come after
        // a read that failed.
        take_completed_reads(pending.back().groups);
        result = convert_pending(pending);
    } catch (...) {
        // For the next call, whichever thread makes it. Only a store of this
        // call's own can be empty, and then it is the only one.
        if (!pending.back().groups.empty()) {
            m_uncollected.splice(m_uncollected.end(), pending);
        }
        throw;
    }
    {
        // Freeing the converted reads is a large share of collecting: let other
        // Python threads run meanwhile. No store holds a Python object: only
        // a failure gives one.
        pelmora::UnlockedInterpreter unlocked;
        pending.clear();
    }
    return py::reinterpret_steal<py::list>(result.release());
}

void TrellanPy::take_completed_reads(std::vector<std::vector<Read>>& groups) {
    pelmora::UnlockedInterpreter unlocked;
    try {
        for (auto& client : m_clients) {
            client->get_completed_reads(groups);
        }
    } catch (const std::bad_alloc&) {
        // The client keeps its reads. Converting those already pending, and
        // freeing their copies, may give the memory the next call needs.
        if (groups.empty()) {
            throw;
        }
    }
}

py::list TrellanPy::convert_pending(std::list<Uncollected>& pending) {
    py::list result;
    auto store = pending.begin();
    size_t converted = 0;
    try {
        for (; store != pending.end(); ++store, converted = 0) {
            for (; converted < store->groups.size(); ++converted) {
                result.append(converted_group(store->groups[converted]));
            }
        }
    } catch (...) {
        // Nothing here allocates, so a second failure cannot lose a read.
        // The failed group goes behind every group pending: a read that fails
        // every time holds back only itself.
        pending.erase(pending.begin(), store);
        auto& groups = store->groups;
        const auto failed = groups.begin() + static_cast<std::ptrdiff_t>(converted);
        std::rotate(failed, failed + 1, groups.end());
        groups.erase(groups.begin(), failed);
        pending.splice(pending.end(), pending, store);
        if (!result.empty()) {
            store->converted = std::move(result);
        }
        throw;
    }
    return result;
}

Result TrellanPy::finish(int timeout) {
    if (timeout < 0) {
        throw std::runtime_error("Negative timeout specified for finish() method.");
    }
    Result outcome = Result::success;
    {
        pelmora::UnlockedInterpreter unlocked;
        for (auto& client : m_clients) {
            keep_last_failure(outcome, client->finish(static_cast<uint64_t>(timeout)));
        }
    }
    if (PyErr_Occurred() != nullptr) {
        // Stopped: every client ends disconnected, its called reads kept for
        // get_completed_reads. The clients' checks see the exception pending,
        // so none waits.
        disconnect_all();
        raise_pending_error();
    }
    return outcome;
}

Result TrellanPy::disconnect() {
    const Result outcome = disconnect_all();
    raise_pending_error();
    return outcome;
}

Result TrellanPy::disconnect_all() {
    pelmora::UnlockedInterpreter unlocked;
    Result outcome = Result::success;
    for (auto& client : m_clients) {
        keep_last_failure(outcome, client->disconnect());
    }
    return outcome;
}

py::tuple TrellanPy::get_basecalling_config() {
    v2::Metadata config;
    Result result;
    {
        pelmora::UnlockedInterpreter unlocked;
        result = m_clients.front()->get_basecalling_config(config);
    }
    if (result != Result::success) {
        return py::make_tuple(py::dict(), result);
    }
    return py::make_tuple(pelmora::metadata_to_dict(config), result);
}

py::tuple TrellanPy::get_alignment_sam_header() {
    std::string header;
    Result result;
    {
        pelmora::UnlockedInterpreter unlocked;
        result = m_clients.front()->get_alignment_sam_header(header);
    }
    return py::make_tuple(py::str(header.data(), header.size()), result);
}

std::string TrellanPy::repr() const {
    std::string text;
    for (const auto& client : m_clients) {
        if (!text.empty()) {
            text += '\n';
        }
        const ConnectionStatus status = client->get_status();
        text += "Trellan(status=" + to_string(status);
        if (status == ConnectionStatus::error) {
            text += ", " + client->get_error_message();
        }
        text += ")";
    }
    return text;
}

}  // namespace apps
