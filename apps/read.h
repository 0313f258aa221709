#pragma once

/**
 * @file read.h
 * @brief apps::Read: the unit in which reads are passed to the client and
 *        handed back once called.
 *
 * A read owns exactly one read record (interfaces::ReadHolder) and is
 * move-only: its record is never copied on its way through the client.
 * apps::Trellan::pass_read takes the record over and leaves the read empty;
 * apps::Trellan::get_completed_reads hands called reads back in new
 * apps::Read objects.
 *
 * Thread safety: a read is not synchronised; use it from one thread at a
 * time. While the client holds a record, no caller reference to it remains.
 *
 * A moved-from read holds no record: it may only be destroyed or assigned
 * to. Calling any other member on it is a programming error that ends the
 * process through a contract check.
 */

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "apps/export.h"
#include "interfaces/read_holder.h"
#include "vorn/data_wrappers/data_set.h"
#include "vorn/data_wrappers/metadata.h"

namespace apps {

class TRELLAN_EXPORT Read {
public:
    /** @brief Processing priority of a read, and of a client's reads.
     *  get_priority() reports Priority(-1) for a stored value outside 0 to 2. */
    enum class Priority : int32_t {
        high = 0,
        medium = 1,  ///< the default of every read and of every client
        low = 2,
    };

    /** @brief One alignment of a called read as SAM text. */
    struct AlignmentSamLine {
        std::string sam_line;                ///< one SAM record, without a line end
        std::vector<std::string> bed_lines;  ///< the BED lines of that alignment, without line ends
    };

    /** @brief A new, empty record: read tag 0, priority medium, no metadata,
     *         no data sets, sub tag 0. */
    Read();
    /** @brief Takes @p other's record; @p other then holds none. Never throws. */
    Read(Read&& other) noexcept;
    /** @brief Takes @p other's record and destroys the one held before;
     *         @p other then holds none. Assigning a read to itself keeps its
     *         record. Never throws. */
    Read& operator=(Read&& other) noexcept;
    Read(const Read&) = delete;
    Read& operator=(const Read&) = delete;
    /** @brief Destroys the record, if one is held. */
    ~Read();

    /** @brief The client's identifier of the read. */
    uint64_t get_read_tag() const;
    void set_read_tag(uint64_t read_tag);
    /** @brief 0 for a read the server did not split; otherwise distinguishes
     *         the parts of one input read (which share its read tag). */
    uint64_t get_sub_tag() const;

    /** @brief The stored priority when it is high, medium or low; else Priority(-1). */
    Priority get_priority() const;
    /** @brief Stores high, medium or low as given; Priority(-1) stores medium;
     *         any other value is ignored. */
    void set_priority(Priority priority);

    /** @brief The read's metadata ("read_id", "daq_offset", ...), owned by the
     *         read; valid while the read holds this record. */
    vorn::data_wrappers::v2::Metadata& get_metadata();
    const vorn::data_wrappers::v2::Metadata& get_metadata() const;

    /** @brief The read's data sets by id (raw_data, sequence, ...), owned by
     *         the read; valid while the read holds this record. */
    DatasetMap& get_datasets();
    const DatasetMap& get_datasets() const;

    /** @brief The record itself, owned by the read. */
    interfaces::ReadHolder& get_readholder();
    const interfaces::ReadHolder& get_readholder() const;

    /** @brief Moves @p read_holder's content into a new record held by this
     *         read and destroys the record held before. @p read_holder is left
     *         cleared (read tag 0, priority medium, sub tag 0, empty). */
    void set_readholder(interfaces::ReadHolder& read_holder);

    /** @brief Empties the record in place: tags 0, priority medium, no
     *         metadata, no data sets. */
    void clear();

    /**
     * @brief The metadata value @p name as text: "" when absent, strings as
     *        they are, bools "TRUE"/"FALSE", numbers in decimal (floating
     *        point with six decimals).
     * @throws std::runtime_error when a stored value cannot be read.
     */
    std::string get_by_name(const std::string& name) const;

    /** @brief Whether the read carries alignment results (the align_results data set). */
    bool has_alignment_data() const;

    /**
     * @brief The read as SAM records with their BED lines: one entry per
     *        alignment, or one unmapped record when the read has none.
     *
     * Base-modification tags report the positions whose probability reaches
     * @p percentage percent (5 means a probability byte of 12 or more). The
     * percentage is clamped to 0 to 100; NaN counts as 100. Move-table tags
     * are added when the read has a movement data set. The read is not
     * changed.
     *
     * @throws std::runtime_error or std::out_of_range when the read's stored
     *         alignment text or required metadata (e.g. "Key 'model_stride'
     *         not found.") is missing or malformed.
     */
    std::vector<AlignmentSamLine> extract_sam_and_bed_lines(float percentage) const;

private:
    // The client hands records to the engine and back by ownership, so that
    // no record is made or moved on the way.
    friend class TrellanImpl;
    /** @brief Takes @p read_holder, which must not be null. */
    explicit Read(std::unique_ptr<interfaces::ReadHolder> read_holder);
    /** @brief The record; the read then holds none, as a moved-from read. */
    std::unique_ptr<interfaces::ReadHolder> release_readholder();

    interfaces::ReadHolder& holder();
    const interfaces::ReadHolder& holder() const;

    std::unique_ptr<interfaces::ReadHolder> m_read_holder;
};

/**
 * @brief "HIGH_PRIORITY", "MEDIUM_PRIORITY" or "LOW_PRIORITY"; every other
 *        value, Priority(-1) included, gives "invalid_priority_value".
 *        Never throws (except std::bad_alloc).
 */
TRELLAN_EXPORT std::string to_string(Read::Priority priority);

}  // namespace apps
