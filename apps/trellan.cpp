// The exported client class: process-wide set-up at construction, then every
// call forwarded to the implementation object.

#include "apps/trellan.h"

#include <utility>

#include "apps/trellan_impl.h"
#include "apps/versions.h"
#include "common/io_utils.h"
#include "common/logger.h"
#include "common/logger_utils.h"
#include "common/trace_builder.h"

namespace apps {

Trellan::Trellan(const std::string& address, const std::string& config_name, const std::string& trace_output_folder,
                 bool warn_on_bad_read) {
    // Logging defaults are set first, so the refusal logged just below already goes out with them.
    common::logging::LoggerOptionsUtils::SetDefaultLogOptions();
    // A folder holding a NUL is only logged: construction goes on and the trace output folder is
    // left as it was.
    if (common::holds_nul(trace_output_folder)) {
        // A path is read only up to a NUL: the traces would go to another folder.
        COMMON_LOG(common::logging::error) << "Trace output folder refused: it holds a NUL character.";
    } else if (!trace_output_folder.empty()) {
        // An empty folder name skips this call, so tracing keeps whatever output folder it had.
        common::diagnostics::tracing::context().using_trace_output_folder(trace_output_folder);
    }
    // Only the address, configuration name and bad-read flag reach the implementation; the trace
    // folder was handled above and is not passed on.
    m_impl = std::make_unique<TrellanImpl>(address, config_name, warn_on_bad_read);
}

// Defaulted here rather than in the header because the unique_ptr's deleter needs TrellanImpl as a
// complete type, which only the include of apps/trellan_impl.h gives.
Trellan::~Trellan() = default;

// Like every operation below, this relies on m_impl having been set by the constructor and returns
// the implementation's answer unchanged.
Result Trellan::set_params(const vorn::data_wrappers::v2::Metadata& params) {
    return m_impl->set_params(params);
}

Result Trellan::set_priority(Read::Priority priority) {
    return m_impl->set_priority(priority);
}

Result Trellan::set_callback_function(void (*callback)()) {
    return m_impl->set_callback_function(callback);
}

// The handler is taken by value and moved on, so the implementation keeps its own copy.
Result Trellan::set_state_change_handler(StateChangeHandler handler) {
    return m_impl->set_state_change_handler(std::move(handler));
}

// The check is moved on the same way as the state-change handler.
Result Trellan::set_interruption_check(InterruptionCheck check) {
    return m_impl->set_interruption_check(std::move(check));
}

Result Trellan::connect() {
    return m_impl->connect();
}

ConnectionStatus Trellan::get_status() const {
    return m_impl->get_status();
}

std::string Trellan::get_error_message() const {
    return m_impl->get_error_message();
}

std::string Trellan::get_internal_state() const {
    return m_impl->get_internal_state();
}

Result Trellan::finish(uint64_t timeout_seconds) {
    return m_impl->finish(timeout_seconds);
}

Result Trellan::disconnect() {
    return m_impl->disconnect();
}

void Trellan::no_more_data() {
    m_impl->no_more_data();
}

uint64_t Trellan::num_completed_reads() const {
    return m_impl->num_completed_reads();
}

Result Trellan::get_basecalling_config(vorn::data_wrappers::v2::Metadata& config) const {
    return m_impl->get_basecalling_config(config);
}

Result Trellan::get_alignment_sam_header(std::string& header) const {
    return m_impl->get_alignment_sam_header(header);
}

Result Trellan::get_connected_server_info(ConnectedServerInfo& info) const {
    return m_impl->get_connected_server_info(info);
}

bool Trellan::validate_read(const Read& read, std::string& message) const {
    return m_impl->validate_read(read, message);
}

PassReadResult Trellan::pass_read(Read& read, uint32_t timeout_ms) {
    return m_impl->pass_read(read, timeout_ms);
}

PassReadResult Trellan::pass_reads(std::vector<Read>& reads, uint32_t timeout_ms) {
    return m_impl->pass_reads(reads, timeout_ms);
}

void Trellan::get_completed_reads(std::vector<std::vector<Read>>& out) {
    m_impl->get_completed_reads(out);
}

// The four version getters read no client state and touch no m_impl; each forwards to its free
// function in apps/versions.h.
VersionTag Trellan::get_data_wrappers_version() {
    return data_wrappers_version();
}

VersionTag Trellan::get_api_version() {
    return api_version();
}

VersionTag Trellan::get_protocol_version() {
    return protocol_version();
}

VersionTag Trellan::get_software_version() {
    return software_version();
}

}  // namespace apps
