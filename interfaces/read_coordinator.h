#pragma once
/**
 * @file read_coordinator.h
 * @brief The bookkeeping shared by a read and the sub-reads made from it by clone() and
 *        split_at(): it hands out sub-tags and collects the finished reads of the family.
 *
 * A family is complete when the read itself (sub-tag 0) and every sub-read that was handed a
 * tag have been filed with complete_read(); get_all_reads() then hands them all out at once.
 *
 * Ownership: every record of the family shares the coordinator through its `coordinator`
 * member, except while it is filed: complete_read() takes over the record and drops its share,
 * and get_all_reads() gives the share back with the record. A family that is never completed
 * is therefore freed together with the last record or caller that still shares the
 * coordinator. Whoever collects the family must keep a std::shared_ptr to the coordinator of
 * its own (taken from a record's `coordinator` before filing it).
 *
 * Thread safety: add_sub_tag(), complete_read() and get_all_reads() may be called from any
 * thread; each holds the coordinator's mutex for its whole duration.
 */

#include <cstdint>
#include <memory>
#include <mutex>

#include "interfaces/read_holder.h"

namespace interfaces {

class ReadCoordinator : public std::enable_shared_from_this<ReadCoordinator> {
public:
    /** A family of the read @p read_tag in which only the read itself (sub-tag 0) has a tag. */
    explicit ReadCoordinator(uint64_t read_tag);

    ReadCoordinator(const ReadCoordinator&) = delete;
    ReadCoordinator& operator=(const ReadCoordinator&) = delete;

    /** Returns the next unused sub-tag (1 on the first call). */
    uint64_t add_sub_tag();

    /**
     * @brief Files a finished read of the family, taking ownership of it.
     *
     * A read of another read tag is a contract violation. A rejected read is destroyed with the
     * argument and the coordinator is unchanged.
     *
     * @throws std::invalid_argument "Tried to complete a null read." for an empty pointer.
     * @throws std::runtime_error "Tried to completed unexpected sub_tag: read <tag> : <sub>,
     *         #tags=<count>" for a sub-tag that was never handed out, and "Tried to completed
     *         read twice: read <tag> : <sub>" for a sub-tag already filed.
     */
    void complete_read(std::unique_ptr<ReadHolder> read);

    /**
     * @brief When every read of the family has been filed, replaces the contents of @p reads
     *        with them, in completion order, and returns true; otherwise returns false and
     *        changes nothing.
     */
    bool get_all_reads(ReadList& reads);

private:
    std::mutex m_mutex;
    uint64_t m_num_tags;
    ReadList m_completed_reads;
    uint64_t m_read_tag;
};

}  // namespace interfaces
