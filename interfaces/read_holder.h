#pragma once

/// @file
/// The read record: one raw, called or sub-read with its tags, priority,
/// metadata and data sets.
///
/// Reads travel by unique ownership. A record is moved, never copied
/// implicitly: the only copy is the explicit `clone`.

#include <chrono>
#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "interfaces/read_event_recorder.h"
#include "vorn/data_wrappers/data_set.h"
#include "vorn/data_wrappers/metadata.h"

namespace interfaces {

/// Bookkeeping shared by a read and its sub-reads (defined with read cloning).
class ReadCoordinator;

enum class ReadPriority : int32_t {
    high = 0,
    medium = 1,
    low = 2,
};

/// A plain record: its owners read and write the members directly. Only
/// `clear`, the moves, and cloning and splitting change `coordinator` and
/// `sub_tag`. No lock: one thread at a time owns a record.
class ReadHolder {
public:
    /// The identifier the client gives the read.
    uint64_t read_tag = 0;
    ReadPriority priority = ReadPriority::medium;
    vorn::data_wrappers::v2::Metadata metadata;
    DatasetMap datasets;
    /// Empty until the record is first cloned or split; then shared by the
    /// read and all of its sub-reads.
    std::shared_ptr<ReadCoordinator> coordinator;
    /// 0 for a read itself; the number its coordinator handed out for a sub-read.
    uint64_t sub_tag = 0;
    /// An object shared with the record's clones and split parts. The record
    /// only moves, shares and releases it.
    std::shared_ptr<void> shared_handle;
    std::unique_ptr<common::diagnostics::timings::ReadEventRecorder> event_recorder;

    ReadHolder();
    /// Takes everything `other` holds; `other` is left as a new record.
    ReadHolder(ReadHolder&& other);
    /// Takes everything `other` holds and destroys this record's former
    /// contents; `other` is left as a new record without shared handle or
    /// recorder. Copies no metadata entries or data: a fixed number of
    /// pointer exchanges.
    ReadHolder& operator=(ReadHolder&& other) noexcept;
    ReadHolder(const ReadHolder&) = delete;
    ReadHolder& operator=(const ReadHolder&) = delete;
    ~ReadHolder();

    /// Resets tags and priority, empties metadata and data sets and releases
    /// the coordinator; keeps the shared handle and the event recorder.
    void clear() noexcept;

    /// Takes ownership of `recorder` (which may be empty), destroying the
    /// recorder held before.
    void set_event_recorder(std::unique_ptr<common::diagnostics::timings::ReadEventRecorder> recorder);
    /// Passes the event to the recorder; does nothing without one.
    void create_read_event(common::diagnostics::timings::ReadEventId id, common::diagnostics::timings::EventMode mode);
    /// The recorder's times, or one shared empty list without a recorder.
    const std::vector<std::chrono::steady_clock::time_point>& get_timestamps() const;

    /// The metadata value of `key` as text: empty when absent, strings
    /// unchanged, bools "TRUE"/"FALSE", integers in decimal, float and double
    /// with "%f" (NaN and infinities "0"), other types "unsupported_type".
    /// @throws std::out_of_range "Could not find key '<key>' in map." should
    /// the typed read of a recognised type fail.
    std::string get_by_name(const std::string& key) const;

    /// "read <tag> : <sub tag>", naming a read and sub-read in messages.
    static std::string get_display_tag(std::pair<uint64_t, uint64_t> tags);

    /// A deep copy of this record as a new sub-read of the same read; this
    /// record gains a coordinator if it had none.
    ReadHolder clone();
    /// Cuts this called read before base `position`: this record keeps the
    /// bases before it, the returned sub-read holds the rest.
    ReadHolder split_at(uint64_t position);
    /// Recomputes the float "mean_qscore" from the quality string, if any.
    void recalculate_mean_qscore();
};

/// Uniquely owned records, in order: the unit in which the engine takes and
/// returns reads.
using ReadList = std::list<std::unique_ptr<ReadHolder>>;

}  // namespace interfaces
