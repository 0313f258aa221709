// The client object: settings and parameters, connecting, finishing and
// disconnecting, the getters and the internal-state report. Passing and
// collecting reads is in trellan_impl_reads.cpp.

#include "apps/trellan_impl.h"

#include <chrono>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

#include <gsl/util>

#include "apps/caller_check.h"
#include "apps/result_translation.h"
#include "common/io_utils.h"
#include "common/logger.h"
#include "common/state_context.h"
#include "common/state_formatter.h"
#include "common/trace_builder.h"
#include "ipc_tools/client_options.h"
#include "ipc_tools/connection_info.h"
#include "trellan/client_status.h"

namespace apps {

namespace {

namespace state = common::diagnostics::state;
using vorn::data_wrappers::v2::Metadata;

// Section name under which this object registers with the state context; the constructor and
// destructor both use it, so the registration is withdrawn under the same name it was made with.
const std::string STATE_PROVIDER_NAME = "Trellan";

// A null engine client counts as `disconnected`, so a client that has never connected, or whose
// engine client the destructor has taken away, reports `disconnected`; otherwise the engine's
// status is translated to the public enum.
ConnectionStatus status_of(const trellan::Client* client) {
    return client ? to_connection_status(client->get_connection_state().get_status()) : ConnectionStatus::disconnected;
}

}  // namespace

// Stores only what never changes after construction; parameters, priority and handlers arrive
// later through the setters. Registering here makes get_internal_state() reach report_state()
// through the state context.
TrellanImpl::TrellanImpl(std::string address, std::string config_name, bool warn_on_bad_read)
        : m_address(std::move(address)), m_config_name(std::move(config_name)), m_warn_on_bad_read(warn_on_bad_read) {
    auto trace = create_trace("TrellanImpl");
    trace.message("address: " + m_address);
    state::context::register_provider(this, STATE_PROVIDER_NAME);
}

TrellanImpl::~TrellanImpl() {
    { auto trace = create_trace("~TrellanImpl"); }
    // Withdrawn before any member goes, so that no report asks a dying client.
    state::context::unregister_provider(this, STATE_PROVIDER_NAME);
    // Taken out of its place before it is destroyed: its last notifications,
    // delivered while it is destroyed, may have the handler ask this object
    // for its engine client, which must not be handed out again then.
    std::shared_ptr<trellan::Client> client;
    {
        // Lock order throughout is m_settings_mutex before m_mutex; the destructor takes only
        // m_mutex here.
        std::lock_guard<std::mutex> lock(m_mutex);
        client = std::move(m_client);
    }
    // The moved pointer is the last one this object holds, so the engine client is destroyed on
    // this thread once its queued notifications are delivered.
    release_engine_client(std::move(client));
}

// Returns a copy of the shared pointer, so a caller keeps using the engine client it found even if
// connect() swaps in a new one meanwhile.
std::shared_ptr<trellan::Client> TrellanImpl::current_client() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_client;
}

// Trace lines are built lazily through the lambda, so the per-key text costs nothing when tracing
// is off.
Result TrellanImpl::set_params(const Metadata& params) {
    auto trace = create_trace("set_params");
    for (const auto& key : params.get_keys()) {
        trace.message([&] { return key.name + ": " + params.get_as_string(key.name); });
    }
    // Held from the check to the store: a connect() holds this lock while it claims the
    // connection, so a setter either finishes first or then sees the connect under way.
    std::lock_guard<std::mutex> settings_lock(m_settings_mutex);
    if (!accepts_settings()) {
        return Result::already_connected;
    }
    // take_settings parses the known keys into typed settings; m_params below keeps every entry,
    // unknown keys included, for connect() to send.
    take_settings(params, m_settings);
    const std::string& client_name = m_settings.client_name;
    // The name goes into trace-file names, which would end at a NUL; connect() refuses such a name.
    common::diagnostics::tracing::context()
            .with_trace_file_unique_id(common::holds_nul(client_name) ? std::string() : client_name)
            .initialise();
    m_params.merge(params);
    return Result::success;
}

Result TrellanImpl::set_priority(Read::Priority priority) {
    write_trace("set_priority", std::to_string(static_cast<int32_t>(priority)));
    std::lock_guard<std::mutex> settings_lock(m_settings_mutex);
    // Same guard as every setter: refused while a connect() is under way or the status is anything
    // but `disconnected`, `error` included.
    if (!accepts_settings()) {
        return Result::already_connected;
    }
    m_settings.priority = priority;
    return Result::success;
}

Result TrellanImpl::set_callback_function(void (*callback)()) {
    auto trace = create_trace("set_callback_function");
    std::lock_guard<std::mutex> settings_lock(m_settings_mutex);
    if (!accepts_settings()) {
        return Result::already_connected;
    }
    m_settings.thread_start_callback = callback;
    return Result::success;
}

Result TrellanImpl::set_state_change_handler(StateChangeHandler handler) {
    write_trace("set_state_change_handler", "state change handler registered");
    std::lock_guard<std::mutex> settings_lock(m_settings_mutex);
    if (!accepts_settings()) {
        return Result::already_connected;
    }
    m_state_change_handler = std::move(handler);
    return Result::success;
}

Result TrellanImpl::set_interruption_check(Trellan::InterruptionCheck check) {
    auto trace = create_trace("set_interruption_check");
    std::lock_guard<std::mutex> settings_lock(m_settings_mutex);
    if (!accepts_settings()) {
        return Result::already_connected;
    }
    m_settings.interruption_check = std::move(check);
    return Result::success;
}

// Called with m_settings_mutex held and takes m_mutex inside, keeping the lock order.
bool TrellanImpl::accepts_settings() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return !m_connecting && status_of(m_client.get()) == ConnectionStatus::disconnected;
}

// Checks run in this order, so a connect() under way wins over `error`: with m_connecting set the
// answer is `already_connected` even in `error`; `error` gives `failed`; connected or retrying
// gives `already_connected`. Clearing the old refusal here stops get_error_message() from
// repeating it.
Result TrellanImpl::claim_connect() {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_connecting) {
        return Result::already_connected;
    }
    const ConnectionStatus status = status_of(m_client.get());
    if (status == ConnectionStatus::error) {
        return Result::failed;
    }
    if (status != ConnectionStatus::disconnected) {
        return Result::already_connected;
    }
    m_connecting = true;
    m_connect_refusal.clear();
    return Result::success;
}

Result TrellanImpl::connect() {
    auto trace = create_trace("connect");
    // Released after the settings lock on every way out: destroying an engine
    // client waits for its notifier, whose handler may be waiting for that lock.
    std::shared_ptr<trellan::Client> previous;
    // Held until the new engine client has the settings: a setter meanwhile
    // waits, then finds the connect under way and refuses.
    std::unique_lock<std::mutex> settings_lock(m_settings_mutex);
    if (const Result claimed = claim_connect(); claimed != Result::success) {
        return claimed;
    }
    // Declared after the settings lock and `previous`, so it runs first on every way out, the
    // refusals and a throwing make_canonical_path() included, and m_connecting can never stay set.
    const auto connect_over = gsl::finally([this] {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_connecting = false;
    });
    // A copy: everything after the settings lock is released works from it, unaffected by the
    // stored settings.
    const ClientSettings settings = m_settings;
    // Checked before the paths are made canonical, which would read them only up to a NUL.
    if (auto refusal = find_nul_character()) {
        return refuse_connect(trace, *refusal);
    }

    ipc_tools::ConnectionInfo info;
    info.config = m_config_name;
    info.client_name = settings.client_name;
    info.barcode_kits = settings.barcode_kits;
    // May throw for a relative path that names no file; nothing has been stored yet, and the guard
    // above resets m_connecting.
    info.align_ref = common::make_canonical_path(settings.align_index_file);
    info.minimap_opt_string = settings.minimap2_opt_string;
    info.bed_file = common::make_canonical_path(settings.bed_file);
    info.priority = static_cast<int32_t>(settings.priority);
    info.timeout_ms = settings.connection_timeout_ms;

    // Works on a copy so that a refused connect leaves the stored parameters as the caller set
    // them; the canonical paths replace the stored ones only once every check has passed.
    Metadata params = m_params;
    if (!settings.align_index_file.empty()) {
        params.insert("align_ref", info.align_ref);
    }
    if (!settings.bed_file.empty()) {
        params.insert("bed_file", info.bed_file);
    }
    params.insert("barcode_kits", settings.barcode_kits);
    info.client_options = params;

    if (auto refusal = find_connect_refusal(settings, info)) {
        return refuse_connect(trace, *refusal);
    }
    m_params = std::move(params);

    trace.message("connecting");
    // From here get_status() answers for the new engine client; m_connecting stays set, so setters
    // keep refusing after the settings lock is released.
    const std::shared_ptr<trellan::Client> client = create_client(settings, previous);
    settings_lock.unlock();
    if (previous) {
        // The previous connection's reads not yet collected stay the caller's:
        // they come out first from the next get_completed_reads().
        carry_completed_reads(*previous);
        // Released here, outside every lock: its destruction waits for its
        // notifier, whose handler may be waiting for one of them.
        release_engine_client(std::move(previous));
    }
    // Wraps the caller's interruption check for the engine; an exception it threw is held back
    // until the engine has given up, then rethrown here.
    const CallerCheck check(settings.interruption_check);
    client->connect(m_address, settings.timeout_ms, settings.server_file_load_timeout_s, std::move(info),
                    check.for_engine());
    check.rethrow_if_thrown();

    // `disconnected` after connect() means the attempt was given up (interruption or a failure
    // before the first status change); for `error` the code is translated, and an error code that
    // maps to `success` falls through to success.
    const auto snapshot = client->get_connection_state().create_snapshot();
    switch (snapshot->get_status()) {
        case trellan::ClientStatus::disconnected:
            return Result::failed;
        case trellan::ClientStatus::error: {
            const Result result = to_result(snapshot->get_error_state().code);
            if (result != Result::success) {
                return result;
            }
            break;
        }
        default:
            break;
    }
    // Recorded under the settings lock for read_settings(), which hands it to the read path.
    const bool duplex = client->get_basecalling_config().duplex;
    std::lock_guard<std::mutex> duplex_lock(m_settings_mutex);
    m_duplex = duplex;
    return Result::success;
}

// Runs under m_mutex so the swap of m_client and the handler's registration happen before any
// other thread can find the new engine client.
std::shared_ptr<trellan::Client> TrellanImpl::create_client(const ClientSettings& settings,
                                                            std::shared_ptr<trellan::Client>& previous) {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto client = std::make_shared<trellan::Client>(settings.block_size, settings.max_reads_queued,
                                                    settings.max_server_read_failures, settings.enable_moves,
                                                    settings.thread_start_callback);
    previous = std::exchange(m_client, client);
    client->set_reconnect_timeout(std::chrono::seconds(settings.reconnect_timeout_s));
    // The handler is registered only if one is set now; the lambda captures `this`, and
    // deliver_state_change() fetches the stored handler anew for each change.
    if (m_state_change_handler) {
        client->get_connection_state().register_change_handler(
                [this](trellan::ClientStatus previous_status,
                       std::shared_ptr<trellan::ClientConnectionStateSnapshot> now) {
                    deliver_state_change(previous_status, now);
                });
    }
    return client;
}

void TrellanImpl::release_engine_client(std::shared_ptr<trellan::Client> client) {
    if (!client) {
        return;
    }
    // A handler call that asked for this client before it left its place may
    // still hold it. Were that the last reference, the client would be
    // destroyed on its own notifier thread, which cannot join itself; that
    // call has returned once the changes queued so far are delivered, and
    // later calls no longer find this client.
    client->get_connection_state().wait_for_delivery();
}

// Appends at the end, so reads carried from older connections come out before these;
// read_settings() takes the settings lock, which is why connect() calls this only after releasing
// it.
void TrellanImpl::carry_completed_reads(trellan::Client& client) {
    interfaces::ReadList leftover;
    client.get_completed_reads(leftover, static_cast<interfaces::ReadPriority>(read_settings().priority));
    if (leftover.empty()) {
        return;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    m_carried_reads.splice(m_carried_reads.end(), leftover);
}

// The handler is copied under the lock and called without it, so it may call finish(),
// disconnect() or getters that take m_settings_mutex without deadlocking. Its third argument is
// the new state's error text, e.g. "[no_error] ".
void TrellanImpl::deliver_state_change(trellan::ClientStatus previous,
                                       const std::shared_ptr<trellan::ClientConnectionStateSnapshot>& now) const {
    StateChangeHandler handler;
    {
        std::lock_guard<std::mutex> lock(m_settings_mutex);
        handler = m_state_change_handler;
    }
    if (handler) {
        handler(to_connection_status(previous), to_connection_status(now->get_status()),
                trellan::to_string(now->get_error_state()));
    }
}

// One consistent snapshot of what passing reads needs, taken under a single lock.
TrellanImpl::ReadSettings TrellanImpl::read_settings() const {
    std::lock_guard<std::mutex> lock(m_settings_mutex);
    return ReadSettings{m_settings.priority, m_settings.pass_read_timeout_ms, m_duplex, m_settings.interruption_check};
}

Trellan::InterruptionCheck TrellanImpl::interruption_check() const {
    std::lock_guard<std::mutex> lock(m_settings_mutex);
    return m_settings.interruption_check;
}

// Minimum values are checked first, so a "query_timeout" of 0 is reported even when a value also
// holds ">".
std::optional<std::string> TrellanImpl::find_connect_refusal(const ClientSettings& settings,
                                                             const ipc_tools::ConnectionInfo& info) {
    if (auto below_least = find_setting_below_least(settings)) {
        return below_least;
    }
    // Pair notation is not escaped: a value with ">" would add pairs of its
    // own choosing to what the server applies.
    return info.find_unsafe_value();
}

// Checks the stored parameters, not the copy connect() builds, and returns the first offence in
// order: address, configuration name, then each registered server option and "client_name".
std::optional<std::string> TrellanImpl::find_nul_character() const {
    // These travel on as C strings (ZeroMQ endpoint, file paths, the server's
    // text fields), which would end at the NUL without a word.
    if (common::holds_nul(m_address)) {
        return std::string("The server address holds a NUL character.");
    }
    if (common::holds_nul(m_config_name)) {
        return std::string("The configuration name holds a NUL character.");
    }
    const client_options::RegisteredClientOptions registry;
    std::vector<std::string> sent_keys = registry.option_names;
    sent_keys.push_back("client_name");
    for (const std::string& key : sent_keys) {
        std::string* value = nullptr;
        if (m_params.extract(key, value) && common::holds_nul(*value)) {
            return "Parameter '" + key + "' holds a NUL character.";
        }
    }
    return std::nullopt;
}

// The refusal is formatted like an error state, e.g. "[failed] Parameter 'client_name' holds a NUL
// character.", and stays readable through get_error_message() until the next connect() claims the
// connection.
Result TrellanImpl::refuse_connect(common::diagnostics::tracing::Trace& trace, const std::string& refusal) {
    trace.message(refusal);
    COMMON_LOG(common::logging::error) << "Connection refused. " << refusal;
    set_connect_refusal(trellan::to_string(trellan::ErrorState{trellan::ConnectionError::failed, refusal}));
    return Result::failed;
}

void TrellanImpl::set_connect_refusal(std::string message) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_connect_refusal = std::move(message);
}

ConnectionStatus TrellanImpl::get_status() const {
    return status_of(current_client().get());
}

// An engine client in `error` wins over a stored refusal; otherwise the refusal is returned, which
// is "" unless the last connect() refused a parameter.
std::string TrellanImpl::get_error_message() const {
    std::shared_ptr<trellan::Client> client;
    std::string refusal;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        client = m_client;
        refusal = m_connect_refusal;
    }
    if (client) {
        const auto snapshot = client->get_connection_state().create_snapshot();
        if (to_connection_status(snapshot->get_status()) == ConnectionStatus::error) {
            return trellan::to_string(snapshot->get_error_state());
        }
    }
    return refusal;
}

// The report comes from the state context, which asks its registered provider, not necessarily
// this object.
std::string TrellanImpl::get_internal_state() const {
    auto trace = create_trace("get_internal_state");
    return state::context::request_state(state::JsonFormatter());
}

// `error` is answered before waiting; disconnect() must turn it into `disconnected` first.
Result TrellanImpl::finish(uint64_t timeout_seconds) {
    auto trace = create_trace("finish");
    const std::shared_ptr<trellan::Client> client = current_client();
    const ConnectionStatus status = status_of(client.get());
    if (status == ConnectionStatus::disconnected) {
        return Result::no_connection;
    }
    if (status == ConnectionStatus::error) {
        return Result::failed;
    }
    const CallerCheck check(interruption_check());
    const bool all_called = client->finish_by(timeout_seconds, check.for_engine());
    check.rethrow_if_thrown();
    if (all_called) {
        return Result::success;
    }
    // Read after the wait: an interrupted or ended connection leaves `disconnected` and gives
    // `not_ready`; one ending in `error` gives `failed`.
    return status_of(client.get()) == ConnectionStatus::disconnected ? Result::not_ready : Result::failed;
}

// Only `disconnected` is refused, so `error` goes through to the engine, which ends in
// `disconnected`.
Result TrellanImpl::disconnect() {
    auto trace = create_trace("disconnect");
    const std::shared_ptr<trellan::Client> client = current_client();
    if (status_of(client.get()) == ConnectionStatus::disconnected) {
        return Result::no_connection;
    }
    const CallerCheck check(interruption_check());
    client->disconnect(check.for_engine());
    check.rethrow_if_thrown();
    return Result::success;
}

// Before the first connect() there is no engine client and the call does nothing.
void TrellanImpl::no_more_data() {
    auto trace = create_trace("no_more_data");
    if (const auto client = current_client()) {
        client->set_no_more_data();
    }
}

// The two counts are read under separate locks, so the sum may be briefly stale while reads move
// between them.
uint64_t TrellanImpl::num_completed_reads() const {
    uint64_t carried = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        carried = m_carried_reads.size();
    }
    const auto client = current_client();
    return carried + (client ? client->num_completed_reads() : 0);
}

// Only the null check guards these getters: after the first connect() they answer from the latest
// engine client even when it has disconnected.
Result TrellanImpl::get_basecalling_config(Metadata& config) const {
    const auto client = current_client();
    if (!client) {
        return Result::no_connection;
    }
    const interfaces::ConfigDetails details = client->get_basecalling_config();
    config.insert("model_stride", details.model_stride);
    config.insert("config_name", details.config_name);
    config.insert("model_type", details.model_type);
    config.insert("model_version_id", details.model_version_id);
    config.insert("duplex", details.duplex);
    return Result::success;
}

Result TrellanImpl::get_alignment_sam_header(std::string& header) const {
    const auto client = current_client();
    if (!client) {
        return Result::no_connection;
    }
    header = client->get_alignment_sam_header();
    return Result::success;
}

Result TrellanImpl::get_connected_server_info(ConnectedServerInfo& info) const {
    const auto client = current_client();
    if (!client) {
        return Result::no_connection;
    }
    const ipc_tools::ConnectedInfo connected = client->get_connected_info();
    info.client_uid = connected.client_uid;
    info.server_version = connected.server_version;
    info.minimap_version = connected.minimap_version;
    return Result::success;
}

// The settings are copied under their lock so the report shows one consistent set; the engine
// client's own report goes into the "Client" child section while `section` lives, or "null" before
// the first connect().
void TrellanImpl::report_state(state::StateLogger& logger) const {
    const std::shared_ptr<trellan::Client> client = current_client();
    logger.log("status", to_string(status_of(client.get())));
    ClientSettings settings;
    {
        std::lock_guard<std::mutex> settings_lock(m_settings_mutex);
        settings = m_settings;
    }
    logger.log("priority", static_cast<long>(settings.priority));
    logger.log("m_connection_timeout_ms", static_cast<unsigned long>(settings.connection_timeout_ms));
    logger.log("m_address", m_address);
    logger.log("m_config_name", m_config_name);
    logger.log("m_barcode_kits", settings.barcode_kits);
    logger.log("m_align_index_file", settings.align_index_file);
    logger.log("m_bed_file", settings.bed_file);
    logger.log("m_minimap2_opt_string", settings.minimap2_opt_string);
    logger.log("m_timeout", static_cast<unsigned long>(settings.timeout_ms));
    logger.log("m_server_file_load_timeout", static_cast<unsigned long>(settings.server_file_load_timeout_s));
    logger.log("m_block_size", static_cast<unsigned long>(settings.block_size));
    logger.log("m_max_reads_queued", static_cast<unsigned long>(settings.max_reads_queued));
    logger.log("m_enable_moves", settings.enable_moves);
    logger.log("m_pair_by_channel", settings.pair_by_channel);
    const auto section = logger.create_child_section("Client");
    if (client) {
        client->report_state(logger);
    } else {
        logger.log("client", "null");
    }
}

}  // namespace apps
