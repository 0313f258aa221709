#pragma once

/**
 * @file trellan_impl.h
 * @brief Internal to libtrellan: the object behind apps::Trellan.
 *
 * It holds the settings and stored parameters and, from the first connect()
 * on, one engine client (trellan::Client) per connection, and translates the
 * engine's statuses and codes into the public ones. apps/trellan.h documents
 * the behaviour of each operation.
 *
 * Locking: m_mutex guards the engine-client pointer and what goes with it
 * (the connect under way, the carried reads, the refusal text). Every
 * operation copies the pointer under it and calls the engine without it, so
 * no blocking engine call, server request or engine-client destruction
 * happens under it. m_settings_mutex guards the settings: the setters write
 * them, and connect() reads them, while holding it, so a setter either comes
 * before a connect or is refused by it. Only one connect() runs at a time;
 * finish(), disconnect() and further connects meanwhile answer for the state
 * they find, and the engine client joins its worker once however many
 * threads stop it. Lock order: m_settings_mutex, m_mutex, m_handler_mutex.
 */

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "apps/read.h"
#include "apps/result_codes.h"
#include "apps/trellan.h"
#include "common/state_logger.h"
#include "common/trace.h"
#include "interfaces/read_holder.h"
#include "ipc_tools/connection_info.h"
#include "trellan/client.h"
#include "vorn/data_wrappers/metadata.h"

namespace apps {

// Traces in the domain "apps::TrellanImpl" (per-read operations in
// "hftrace::apps::TrellanImpl").
class TrellanImpl : private common::diagnostics::tracing::TraceDomain<TrellanImpl>,
                    public common::diagnostics::state::StateProvider {
public:
    using StateChangeHandler = Trellan::StateChangeHandler;

    /** Registers the object as state provider "Trellan". */
    TrellanImpl(std::string address, std::string config_name, bool warn_on_bad_read);
    /** Withdraws the registration, then releases the engine client, which
     *  joins its threads. */
    ~TrellanImpl() override;
    TrellanImpl(const TrellanImpl&) = delete;
    TrellanImpl& operator=(const TrellanImpl&) = delete;

    Result set_params(const vorn::data_wrappers::v2::Metadata& params);
    Result set_priority(Read::Priority priority);
    Result set_callback_function(void (*callback)());
    Result set_state_change_handler(StateChangeHandler handler);
    Result connect();

    ConnectionStatus get_status() const;
    std::string get_error_message() const;
    std::string get_internal_state() const;
    Result finish(uint64_t timeout_seconds);
    Result disconnect();
    void no_more_data();
    uint64_t num_completed_reads() const;
    Result get_basecalling_config(vorn::data_wrappers::v2::Metadata& config) const;
    Result get_alignment_sam_header(std::string& header) const;
    Result get_connected_server_info(ConnectedServerInfo& info) const;

    // Passing and collecting reads (trellan_impl_reads.cpp).
    bool validate_read(const Read& read, std::string& message) const;
    PassReadResult pass_read(Read& read, uint32_t timeout_ms);
    PassReadResult pass_reads(std::vector<Read>& reads, uint32_t timeout_ms);
    void get_completed_reads(std::vector<std::vector<Read>>& out);

    void report_state(common::diagnostics::state::StateLogger& logger) const override;

private:
    /** The engine client, copied under m_mutex; null before the first connect(). */
    std::shared_ptr<trellan::Client> current_client() const;
    /** Whether the setters may change the settings: disconnected, and no
     *  connect() under way. */
    bool accepts_settings() const;
    /** Marks a connect() under way, or answers why it may not start. */
    Result claim_connect();
    /** Puts a new engine client in place of the previous one, which is handed
     *  back in @p previous so that it is released after every lock. */
    std::shared_ptr<trellan::Client> create_client(std::shared_ptr<trellan::Client>& previous);
    /** Keeps the reads @p client has completed for the next get_completed_reads(). */
    void carry_completed_reads(trellan::Client& client);
    /** The change-handler adapter, run on the engine's notifier thread. */
    void deliver_state_change(trellan::ClientStatus previous,
                              const std::shared_ptr<trellan::ClientConnectionStateSnapshot>& now) const;
    /** The time-out a pass operation waits for room. */
    uint64_t pass_read_wait_ms(uint32_t timeout_ms) const;
    /** Why connect() must refuse these settings and send nothing; empty when
     *  they can be used. */
    std::optional<std::string> find_connect_refusal(const ipc_tools::ConnectionInfo& info) const;
    /** Which setting that travels on as a C string holds a NUL; empty when none does. */
    std::optional<std::string> find_nul_character() const;
    /** Records, logs and traces why connect() sends nothing; returns `failed`. */
    Result refuse_connect(common::diagnostics::tracing::Trace& trace, const std::string& refusal);
    void set_connect_refusal(std::string message);

    mutable std::mutex m_mutex;
    // Guards the settings the setters write against connect(), which reads
    // them, and report_state(), which runs on whichever thread asks for the
    // internal state.
    mutable std::mutex m_settings_mutex;
    // Atomic as well: passing and collecting reads read it without the lock.
    std::atomic<Read::Priority> m_priority{Read::Priority::medium};
    uint32_t m_connection_timeout_ms = 15000;
    const std::string m_address;
    const std::string m_config_name;
    std::string m_barcode_kits;
    std::string m_align_index_file;
    std::string m_bed_file;
    std::string m_minimap2_opt_string;
    std::string m_client_name;
    uint32_t m_timeout = 2000;
    uint32_t m_server_file_load_timeout = 180;
    std::atomic<uint32_t> m_pass_read_timeout{0};
    uint32_t m_reconnect_timeout = 300;
    uint64_t m_block_size = 256000;
    uint64_t m_max_reads_queued = 20;
    uint64_t m_max_server_read_failures = 10;
    bool m_enable_moves = false;
    // Written by connect() while reads may already be passed from other threads.
    std::atomic<bool> m_duplex{false};
    bool m_pair_by_channel = false;
    const bool m_warn_on_bad_read;
    void (*m_thread_start_callback)() = nullptr;
    // Read by the adapter on the notifier thread while a setter may replace it.
    mutable std::mutex m_handler_mutex;
    StateChangeHandler m_state_change_handler;
    // Why the last connect() sent nothing; guarded by m_mutex.
    std::string m_connect_refusal;
    // A connect() is under way; guarded by m_mutex.
    bool m_connecting = false;
    // Reads a replaced engine client had finished and nobody had collected;
    // guarded by m_mutex.
    interfaces::ReadList m_carried_reads;
    // Declared after the handler, so that the engine client's last
    // notifications, delivered while it is destroyed, still find it.
    std::shared_ptr<trellan::Client> m_client;
    vorn::data_wrappers::v2::Metadata m_params;
};

}  // namespace apps
