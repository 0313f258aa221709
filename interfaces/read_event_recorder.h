#pragma once

/// @file
/// The interface through which a read record notes timed events. The library
/// ships no implementation; a record without a recorder notes nothing.

#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

namespace common::diagnostics::timings {

/// Which event of a read is noted; the values are the recorder's to define.
enum class ReadEventId : int32_t {};

/// How an event is noted; the values are the recorder's to define.
enum class EventMode : int32_t {};

class ReadEventRecorder {
public:
    virtual ~ReadEventRecorder() = default;

    /// Notes one event of the read.
    virtual void create_read_event(ReadEventId id, EventMode mode) = 0;
    /// The times noted so far, owned by the recorder.
    virtual const std::vector<std::chrono::steady_clock::time_point>& get_timestamps() const = 0;
    /// An independent copy, for the sub-reads a record is cloned or split into.
    virtual std::unique_ptr<ReadEventRecorder> clone() const = 0;

protected:
    ReadEventRecorder() = default;
    ReadEventRecorder(const ReadEventRecorder&) = default;
    ReadEventRecorder& operator=(const ReadEventRecorder&) = default;
};

}  // namespace common::diagnostics::timings
