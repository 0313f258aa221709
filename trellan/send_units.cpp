/*
 * Turns reads into the messages sent to the server. split_read_list sorts a list's reads into
 * short reads, which are never sent, long reads, which create_read_messages cuts into raw blocks,
 * and batches, which create_reads_message packs into one PASS_READ_BATCH message each. It records
 * each read's list entry so that put_reads_back can return the reads without allocating.
 * create_send_unit_messages builds the messages of a split, and each message is closed by
 * finish_message with the protocol version and connection identifier.
 */
#include "trellan/send_units.h"

#include <algorithm>
#include <new>

#include <flatbuffers/flatbuffers.h>

#include "common/contract.h"
#include "ipc_tools/protocol_version.h"
#include "ipc_tools/read_block_builder.h"
#include "ipc_tools/zorvan_ipc_generated.h"

namespace trellan {

namespace {

using vorn::data_wrappers::v2::read_data::duration;

// Builder headroom beyond the samples, so that one allocation usually suffices.
constexpr uint64_t BLOCK_OVERHEAD_BYTES = 236;
// Headroom per read of a batch, and once per batch on the next line: 3 reads of 500 samples start
// at 2*1500 + 3*200 + 40 = 3640 bytes.
constexpr uint64_t BATCH_READ_OVERHEAD_BYTES = 200;
constexpr uint64_t BATCH_OVERHEAD_BYTES = 40;

// The read's duration, but never more than its raw data holds: a resent
// read's "duration" may have been rewritten from a server reply, and cutting
// blocks past the samples would break the block builder's contract.
uint64_t samples_to_send(const interfaces::ReadHolder& read) {
    const uint64_t read_duration = read.metadata.get<duration>();
    const auto raw_data = read.datasets.find(dataset::raw_data);
    // Without a raw_data set the duration is used uncapped, and packing then fails in the block
    // builder ("map::at" via refusal_of).
    return raw_data == read.datasets.end() ? read_duration : std::min(read_duration, raw_data->second.count);
}

// A builder whose first buffer holds @p size bytes.
flatbuffers::FlatBufferBuilder make_builder(size_t size, ipc_tools::BufferPool* buffers) {
    if (buffers == nullptr) {
        return flatbuffers::FlatBufferBuilder(size);
    }
    // The builder hands the allocator on to the buffer it releases, which frees it.
    return flatbuffers::FlatBufferBuilder(size, new ipc_tools::PooledAllocator(buffers->shared_from_this()), true);
}

ipc_tools::Message finish_message(flatbuffers::FlatBufferBuilder& builder, zorvan_ipc::Content content_type,
                                  flatbuffers::Offset<void> content, const std::string& connection_id) {
    // The string is created before the table that refers to it, since FlatBuffers builds nested
    // objects before their parent.
    const auto client_id = builder.CreateString(connection_id);
    zorvan_ipc::FinishMessageDataBuffer(builder, zorvan_ipc::CreateMessageData(builder, &ipc_tools::current_version(),
                                                                               client_id, content_type, content));
    ipc_tools::Message message(builder);
    // An empty message cannot be sent; ZeroMQ fails to wrap a buffer only when out of memory.
    if (message.empty()) {
        // Throwing here makes a failed wrap surface as an allocation failure, which refusal_of
        // passes on rather than blaming the read.
        throw std::bad_alloc();
    }
    return message;
}

}  // namespace

std::vector<ipc_tools::Message> create_read_messages(const interfaces::ReadHolder& read, uint64_t block_size,
                                                     const std::string& connection_id, ipc_tools::BufferPool* buffers) {
    CONTRACT_CHECK(block_size > 0, "The block size must be at least 1 sample.");
    const uint64_t samples = samples_to_send(read);
    // Ceiling division that cannot overflow: 1050 samples in blocks of 500 give 2 + 1 = 3 blocks;
    // 0 samples give none.
    const uint64_t block_count = samples / block_size + (samples % block_size != 0 ? 1 : 0);
    std::vector<ipc_tools::Message> messages;
    messages.reserve(block_count);
    uint64_t offset = 0;
    for (uint64_t block_index = 0; block_index < block_count; ++block_index) {
        // Only the last block can be short: 1050 samples in blocks of 500 give counts 500, 500 and
        // 50.
        const uint64_t count = std::min(block_size, samples - offset);
        // Two bytes per int16 sample plus headroom, so the first buffer usually holds the whole
        // block.
        flatbuffers::FlatBufferBuilder builder = make_builder(2 * count + BLOCK_OVERHEAD_BYTES, buffers);
        const auto block = ipc_tools::append_read_block_data(builder, read, count, block_index, block_count, offset);
        messages.push_back(finish_message(builder, zorvan_ipc::Content::ReadBlockData, block.Union(), connection_id));
        offset += count;
    }
    return messages;
}

ipc_tools::Message create_reads_message(const std::vector<ReadRecord>& reads, const std::string& connection_id,
                                        ipc_tools::BufferPool* buffers) {
    std::vector<uint64_t> samples;
    samples.reserve(reads.size());
    uint64_t total_samples = 0;
    for (const auto& read : reads) {
        // Each count is computed once and used both for the buffer size and for the read's block.
        samples.push_back(samples_to_send(*read));
        total_samples += samples.back();
    }
    flatbuffers::FlatBufferBuilder builder =
            make_builder(2 * total_samples + BATCH_READ_OVERHEAD_BYTES * reads.size() + BATCH_OVERHEAD_BYTES, buffers);
    std::vector<flatbuffers::Offset<zorvan_ipc::ReadBlockData>> blocks;
    blocks.reserve(reads.size());
    for (size_t i = 0; i < reads.size(); ++i) {
        // Each read is sent whole: block 0 of 1 at offset 0.
        blocks.push_back(ipc_tools::append_read_block_data(builder, *reads[i], samples[i], 0, 1, 0));
    }
    // The vector is created after all its blocks, as FlatBuffers requires children before their
    // container.
    const auto block_vector = builder.CreateVector(blocks);
    const auto batch =
            zorvan_ipc::CreateReadBatchData(builder, zorvan_ipc::ReadBatchType::PASS_READ_BATCH, block_vector);
    return finish_message(builder, zorvan_ipc::Content::ReadBatchData, batch.Union(), connection_id);
}

bool has_repeated_read_tag(const interfaces::ReadList& reads) {
    std::vector<uint64_t> tags;
    tags.reserve(reads.size());
    for (const auto& read : reads) {
        if (read) {
            tags.push_back(read->read_tag);
        }
    }
    // Sorting puts equal tags side by side, so one adjacent_find pass finds any repeat; null
    // entries were skipped.
    std::sort(tags.begin(), tags.end());
    return std::adjacent_find(tags.begin(), tags.end()) != tags.end();
}

SplitReadList split_read_list(interfaces::ReadList& reads, uint64_t block_size) {
    SplitReadList split;
    // Everything that can fail is read before the first read leaves the list.
    std::vector<uint64_t> durations;
    durations.reserve(reads.size());
    split.positions.reserve(reads.size());
    for (auto entry = reads.begin(); entry != reads.end(); ++entry) {
        CONTRACT_CHECK(*entry != nullptr, "A list of reads must not hold an empty entry.");
        split.positions.emplace_back((*entry)->read_tag, entry);
        // The duration lookup can throw std::out_of_range here, while every read is still in its
        // list entry.
        durations.push_back((*entry)->metadata.get<duration>());
    }
    const auto by_tag = [](const auto& a, const auto& b) { return a.first < b.first; };
    // Sorted by tag so that put_reads_back finds each read's entry by binary search.
    std::sort(split.positions.begin(), split.positions.end(), by_tag);
    CONTRACT_CHECK(std::adjacent_find(split.positions.begin(), split.positions.end(),
                                      [](const auto& a, const auto& b) { return a.first == b.first; }) ==
                           split.positions.end(),
                   "The reads of a list must have distinct read tags.");

    // Every read moved is in `split`, the open batch being the last, so that
    // a failure to grow a unit can put them all back.
    try {
        uint64_t batch_samples = 0;
        auto read_duration = durations.begin();
        for (auto& read : reads) {
            const uint64_t samples = *read_duration++;
            // A read of exactly block_size samples fails both the short and the long test and so
            // goes into a batch.
            if (samples < SHORT_READ_LIMIT) {
                split.short_reads.push_back(std::move(read));
            } else if (samples > block_size) {
                split.long_reads.push_back(std::move(read));
            } else if (!split.batches.empty() && batch_samples <= block_size - samples) {
                batch_samples += samples;
                split.batches.back().push_back(std::move(read));
            } else {
                // A batch of one read that the next read overflows travels as raw blocks.
                if (!split.batches.empty() && split.batches.back().size() == 1) {
                    split.long_reads.push_back(std::move(split.batches.back().front()));
                    split.batches.pop_back();
                }
                // Growing the batch list can throw std::bad_alloc; every read moved so far is
                // already inside split.
                split.batches.emplace_back();
                batch_samples = samples;
                split.batches.back().push_back(std::move(read));
            }
        }
    } catch (...) {
        // Every moved read is in split, so each returns to its entry before the exception goes on.
        put_reads_back(split);
        throw;
    }
    return split;
}

void put_reads_back(SplitReadList& split) noexcept {
    const auto restore = [&split](std::vector<ReadRecord>& group) {
        for (auto& read : group) {
            // A read that moved on (into the buffer) leaves an empty record.
            if (read) {
                // Positions are sorted and tags distinct, so lower_bound lands on the read's own
                // entry.
                const auto found = std::lower_bound(
                        split.positions.begin(), split.positions.end(), read->read_tag,
                        [](const auto& position, uint64_t read_tag) { return position.first < read_tag; });
                *found->second = std::move(read);
            }
        }
        // Only empty records remain to destroy; nothing is allocated, which keeps the function
        // noexcept.
        group.clear();
    };
    restore(split.short_reads);
    restore(split.long_reads);
    for (auto& batch : split.batches) {
        restore(batch);
    }
    // Batches go once their reads are back, so a second call finds nothing to restore.
    split.batches.clear();
}

SendUnitMessages create_send_unit_messages(const SplitReadList& split, uint64_t block_size, std::string connection_id,
                                           ipc_tools::BufferPool* buffers) {
    SendUnitMessages messages;
    messages.long_read_messages.reserve(split.long_reads.size());
    for (const auto& read : split.long_reads) {
        // Message lists follow the order of long_reads and batches, so unit i's messages sit at
        // index i.
        messages.long_read_messages.push_back(create_read_messages(*read, block_size, connection_id, buffers));
    }
    messages.batch_messages.reserve(split.batches.size());
    for (const auto& batch : split.batches) {
        messages.batch_messages.push_back(create_reads_message(batch, connection_id, buffers));
    }
    // Moved in only after every build has completed, since any of them may throw.
    messages.connection_id = std::move(connection_id);
    return messages;
}

}  // namespace trellan
