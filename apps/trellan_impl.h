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
 * happens under it. m_settings_mutex guards the settings (one ClientSettings
 * value) and what else the setters and connect() write: the stored
 * parameters, the change handler and the duplex flag. The setters write them,
 * and connect() copies them, while holding it, so a setter either comes
 * before a connect or is refused by it; everything else copies what it needs
 * under it and works on the copy. Only one connect() runs at a time;
 * finish(), disconnect() and further connects meanwhile answer for the state
 * they find, and the engine client joins its worker once however many
 * threads stop it. Lock order: m_settings_mutex, then m_mutex. Neither is
 * held while an engine client is destroyed: its notifier, which that waits
 * for, may be delivering a change to the handler, which takes
 * m_settings_mutex.
 */

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "apps/client_settings.h"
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
     *  joins its threads; the change handler meanwhile finds no engine
     *  client. */
    ~TrellanImpl() override;
    TrellanImpl(const TrellanImpl&) = delete;
    TrellanImpl& operator=(const TrellanImpl&) = delete;

    Result set_params(const vorn::data_wrappers::v2::Metadata& params);
    Result set_priority(Read::Priority priority);
    Result set_callback_function(void (*callback)());
    Result set_state_change_handler(StateChangeHandler handler);
    Result set_interruption_check(Trellan::InterruptionCheck check);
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
    /** Takes every called read out of the engine, or none: when an allocation
     *  fails, every read stays for the next call (the carried reads first). */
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
    /** Puts a new engine client made with @p settings in place of the
     *  previous one, which is handed back in @p previous so that it is
     *  released after every lock. With m_settings_mutex held. */
    std::shared_ptr<trellan::Client> create_client(const ClientSettings& settings,
                                                   std::shared_ptr<trellan::Client>& previous);
    /** Destroys @p client, taken out of its place, on this thread. With no lock held. */
    static void release_engine_client(std::shared_ptr<trellan::Client> client);
    /** Keeps the reads @p client has completed for the next get_completed_reads(). */
    void carry_completed_reads(trellan::Client& client);
    /** Moves the records of @p completed into new groups at the end of
     *  @p out, one per read tag; allocates everything first, so that on a
     *  failure both are unchanged. */
    static void hand_out_in_groups(interfaces::ReadList& completed, std::vector<std::vector<Read>>& out);
    /** The change-handler adapter, run on the engine's notifier thread. */
    void deliver_state_change(trellan::ClientStatus previous,
                              const std::shared_ptr<trellan::ClientConnectionStateSnapshot>& now) const;
    /** What passing and collecting reads need of the settings. */
    struct ReadSettings {
        Read::Priority priority;
        uint32_t pass_read_timeout_ms;
        bool duplex;
        Trellan::InterruptionCheck interruption_check;
    };
    /** Copied under m_settings_mutex. */
    ReadSettings read_settings() const;
    /** Copied under m_settings_mutex. */
    Trellan::InterruptionCheck interruption_check() const;
    /** Why connect() must refuse these settings and send nothing; empty when
     *  they can be used. */
    static std::optional<std::string> find_connect_refusal(const ClientSettings& settings,
                                                           const ipc_tools::ConnectionInfo& info);
    /** Which setting that travels on as a C string holds a NUL; empty when
     *  none does. With m_settings_mutex held. */
    std::optional<std::string> find_nul_character() const;
    /** Records, logs and traces why connect() sends nothing; returns `failed`. */
    Result refuse_connect(common::diagnostics::tracing::Trace& trace, const std::string& refusal);
    void set_connect_refusal(std::string message);

    mutable std::mutex m_mutex;
    mutable std::mutex m_settings_mutex;
    ClientSettings m_settings;
    const std::string m_address;
    const std::string m_config_name;
    // From the server's configuration at the last connect().
    bool m_duplex = false;
    const bool m_warn_on_bad_read;
    StateChangeHandler m_state_change_handler;
    // Why the last connect() sent nothing; guarded by m_mutex.
    std::string m_connect_refusal;
    // A connect() is under way; guarded by m_mutex.
    bool m_connecting = false;
    // Reads a replaced engine client had finished and nobody had collected;
    // guarded by m_mutex.
    interfaces::ReadList m_carried_reads;
    // Released in the destructor's body, while every other member lives: the
    // engine client's last notifications, delivered while it is destroyed,
    // still find the handler and the settings.
    std::shared_ptr<trellan::Client> m_client;
    vorn::data_wrappers::v2::Metadata m_params;
};

}  // namespace apps
