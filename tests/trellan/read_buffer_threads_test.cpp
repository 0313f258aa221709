// Exactly once, under threads: producers pass single reads and lists while a
// worker stand-in sends units, completes reads with sub-reads, loses reads and
// reconnects at random, and a consumer collects output all the while. Every
// read the buffer took must come back exactly once, with every sub-read made
// for it, and every unit must carry the identifier current when it is sent.

#include <atomic>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "read_buffer_test_support.h"
#include "trellan/read_buffer.h"

namespace {

using namespace read_buffer_test;
using testkit::engine_read_ptr;
using trellan::QueueReadResult;

// Four producers of 500 reads each make 2000 reads. Tags are (producer + 1) * 1000000 + index, so
// producer 0 starts at 1000000 and producer 3 ends at 4000499, and no two producers share a tag.
constexpr int PRODUCERS = 4;
constexpr uint64_t READS_PER_PRODUCER = 500;
// Set on the buffer in the test; random_samples draws sizes below, within and above it.
constexpr uint64_t BLOCK_SIZE = 256;

// Short (never sent), batchable and long reads in about equal parts.
uint64_t random_samples(std::mt19937& random) {
    // Each case has about a one-in-three chance. Case 0 gives 0 to SHORT_READ_LIMIT - 1 samples.
    // Case 1 gives SHORT_READ_LIMIT to 256 inclusive, since the + 1 makes 256 reachable. The
    // default gives 257 to 856, always more than one block.
    switch (random() % 3) {
        case 0:
            return random() % trellan::SHORT_READ_LIMIT;
        case 1:
            return trellan::SHORT_READ_LIMIT + random() % (BLOCK_SIZE - trellan::SHORT_READ_LIMIT + 1);
        default:
            return BLOCK_SIZE + 1 + random() % 600;
    }
}

// Passes reads until all are taken; a refused call keeps its reads and retries.
std::vector<uint64_t> produce(trellan::ReadBuffer& buffer, int producer, std::atomic<int>& refusals) {
    std::mt19937 random(1000 + producer);
    std::vector<uint64_t> taken;
    uint64_t next = 0;
    while (next < READS_PER_PRODUCER) {
        // The tag comes from the producer and its running index: producer 2 at next 37 gives
        // 3000037.
        const uint64_t first_tag = (producer + 1) * 1000000 + next;
        // Each call passes one to six reads, cut to what is left. At next 497 a draw of 5 becomes
        // 3, so every producer ends at exactly 500.
        const uint64_t count = std::min<uint64_t>(1 + random() % 6, READS_PER_PRODUCER - next);
        // The wait is 0 to 2 ms. A call that finds no room within it returns no_room and is made
        // again with the same read or list.
        const uint64_t wait_ms = random() % 3;
        QueueReadResult result;
        if (count == 1) {
            auto read = engine_read_ptr(first_tag, random_samples(random));
            // Spins without sleeping; the read object stays with the producer across refusals.
            while ((result = buffer.queue_read(*read, wait_ms)) == QueueReadResult::no_room) {
            }
        } else {
            interfaces::ReadList list;
            for (uint64_t i = 0; i < count; ++i) {
                list.push_back(engine_read_ptr(first_tag + i, random_samples(random)));
            }
            // The same list is passed again, so a refusal must leave it whole; the check below
            // counts any change in its size.
            while ((result = buffer.queue_reads(list, wait_ms)) == QueueReadResult::no_room) {
                if (list.size() != count) {
                    ++refusals;  // a refused list lost or gained reads
                }
            }
        }
        // Any result other than taken or no_room counts as a refusal and ends this producer early.
        // That leaves its taken list short of 500, so the size check in the test also fails.
        if (result != QueueReadResult::taken) {
            ++refusals;
            return taken;
        }
        // Only tags of accepted calls are recorded; these are the reads the buffer must hand back.
        for (uint64_t i = 0; i < count; ++i) {
            taken.push_back(first_tag + i);
        }
        next += count;
    }
    return taken;
}

// The read tags of a unit's messages.
std::vector<uint64_t> unit_tags(const std::vector<ipc_tools::Message>& messages) {
    // All of a unit's tags can be found from its first message. A batch lists every read's block
    // there, and a raw-block unit is described by the read tag of its first block.
    const auto* data = messages.front().get_message_data();
    std::vector<uint64_t> tags;
    if (const auto* batch = data->content_as_ReadBatchData()) {
        for (flatbuffers::uoffset_t i = 0; i < batch->blocks()->size(); ++i) {
            tags.push_back(batch->blocks()->Get(i)->read_tag());
        }
    } else {
        tags.push_back(data->content_as_ReadBlockData()->read_tag());
    }
    return tags;
}

// The test expects zero wrong identifiers, zero missing in-flight reads and at least one
// reconnection. It also matches sub_reads_made to the distinct sub-reads collected.
struct WorkerReport {
    uint64_t sub_reads_made = 0;
    uint64_t wrong_identifiers = 0;
    uint64_t missing_in_flight = 0;
    uint64_t reconnections = 0;
};

// Plays the read exchange until told to stop and nothing is left to send.
WorkerReport work(trellan::ReadBuffer& buffer, const std::atomic<bool>& producers_done) {
    // The fixed seed makes the worker's draws repeat from run to run; only thread timing varies.
    std::mt19937 random(7);
    WorkerReport report;
    std::string connection_id;
    // Tags sent and not yet returned, as the worker sees them; cleared whenever the buffer may
    // have taken those reads back.
    std::vector<uint64_t> in_flight;
    // Holds the last sub tag made for each read. Sub tags start at 1 because sub tag 0 marks the
    // read itself in the checks below.
    std::map<uint64_t, uint64_t> next_sub_tag;
    // The loop ends only when the producers are done and the buffer reports everything processed,
    // so every taken read has been handled first.
    while (!(producers_done && buffer.all_reads_processed())) {
        if (buffer.num_queued_reads() > 0 && random() % 10 != 0) {  // else: the server was not ready
            // The messages are read before reads_submitted, which marks the unit as sent.
            const auto& messages = buffer.next_read_messages();
            for (const auto& message : messages) {
                const auto* client_id = message.get_message_data()->client_id();
                // Every message must carry the identifier this worker last passed to
                // set_connection_id.
                report.wrong_identifiers += client_id->str() != connection_id;
            }
            const auto tags = unit_tags(messages);
            buffer.reads_submitted();
            in_flight.insert(in_flight.end(), tags.begin(), tags.end());
        }
        // The server returns a few reads, some with a sub-read before or after them.
        std::vector<interfaces::ReadHolder*> returned;
        // Up to three reads return per pass, picked at random so that reads come back out of send
        // order.
        for (int i = 0; i < 3 && !in_flight.empty(); ++i) {
            const size_t pick = random() % in_flight.size();
            const uint64_t read_tag = in_flight[pick];
            in_flight.erase(in_flight.begin() + pick);
            interfaces::ReadHolder* read = buffer.get_submitted_read_holder(read_tag);
            // A tag the worker still holds as in flight must resolve to that very read; anything
            // else counts as missing.
            if (read == nullptr || read->read_tag != read_tag) {
                ++report.missing_in_flight;
                continue;
            }
            interfaces::ReadHolder* sub_read = nullptr;
            if (random() % 4 == 0) {
                interfaces::ReadHolder made;
                made.read_tag = read_tag;
                made.sub_tag = ++next_sub_tag[read_tag];
                sub_read = buffer.add_temp_sub_read(made);
                ++report.sub_reads_made;
            }
            // The sub-read goes before or after its read at random, so the buffer must not depend
            // on order within one returned list.
            const bool sub_read_first = random() % 2 == 0;
            if (sub_read && sub_read_first) {
                returned.push_back(sub_read);
            }
            returned.push_back(read);
            if (sub_read && !sub_read_first) {
                returned.push_back(sub_read);
            }
        }
        // Called even with an empty list when nothing was in flight.
        buffer.reads_retrieved(returned);
        // About one pass in a hundred reconnects under a new identifier, and one in a hundred
        // drops the submitted reads. Either way the worker forgets its in-flight tags, so it never
        // returns a read it may no longer hold.
        switch (random() % 100) {
            case 0:
                connection_id = "connection-" + std::to_string(++report.reconnections);
                buffer.set_connection_id(connection_id);
                in_flight.clear();
                break;
            case 1:
                buffer.clear_submitted_reads();
                in_flight.clear();
                break;
            default:
                break;
        }
    }
    return report;
}

TEST(ReadBufferThreads, EveryTakenReadComesBackExactlyOnce) {
    auto buffer = std::make_shared<trellan::ReadBuffer>();
    buffer->set_block_size(BLOCK_SIZE);
    // A small input queue keeps producers waiting and retrying while the worker runs.
    buffer->set_max_input_queue_size(8);
    // Reads lost too often are given up on instead of being resent; the test still expects each
    // one back exactly once.
    buffer->set_max_read_failures(2);

    std::atomic<bool> producers_done{false};
    std::atomic<bool> worker_done{false};
    std::atomic<int> refusals{0};

    WorkerReport report;
    std::thread worker([&] {
        report = work(*buffer, producers_done);
        worker_done = true;
    });
    interfaces::ReadList collected;
    std::thread consumer([&] {
        // Drains output while the worker runs. Only this thread touches collected until it is
        // joined.
        while (!worker_done) {
            buffer->get_reads_out(collected);
            std::this_thread::yield();
        }
    });
    std::vector<std::vector<uint64_t>> taken(PRODUCERS);
    std::vector<std::thread> producers;
    for (int p = 0; p < PRODUCERS; ++p) {
        producers.emplace_back([&, p] { taken[p] = produce(*buffer, p, refusals); });
    }
    for (auto& producer : producers) {
        producer.join();
    }
    // Set only after every producer has finished, so the worker cannot stop while reads are still
    // being passed.
    producers_done = true;
    worker.join();
    consumer.join();
    // Once all threads have ended, whatever is left in the buffer is moved to output and collected
    // in a last drain.
    buffer->set_no_more_data();
    buffer->return_unfinished_reads();
    buffer->get_reads_out(collected);

    EXPECT_EQ(refusals, 0);
    EXPECT_EQ(report.wrong_identifiers, 0u);
    EXPECT_EQ(report.missing_in_flight, 0u);
    // Relies on the worker's seeded draws hitting case 0 at least once.
    EXPECT_GT(report.reconnections, 0u);

    std::map<uint64_t, int> reads_returned;
    std::set<std::pair<uint64_t, uint64_t>> sub_reads_returned;
    uint64_t repeated_sub_reads = 0;
    for (const auto& read : collected) {
        // Sub tag 0 marks a read; any other value marks a sub-read.
        if (read->sub_tag == 0) {
            ++reads_returned[read->read_tag];
        } else {
            // insert reports false for a pair already seen, which counts as a repeat.
            repeated_sub_reads += !sub_reads_returned.insert({read->read_tag, read->sub_tag}).second;
        }
    }
    std::set<uint64_t> all_taken;
    for (const auto& tags : taken) {
        EXPECT_EQ(tags.size(), READS_PER_PRODUCER);
        all_taken.insert(tags.begin(), tags.end());
    }
    // Equal sizes, plus every returned tag having been taken, mean the returned and taken sets are
    // the same.
    EXPECT_EQ(reads_returned.size(), all_taken.size());
    for (const auto& [read_tag, times] : reads_returned) {
        EXPECT_EQ(times, 1) << "read " << read_tag;
        EXPECT_TRUE(all_taken.count(read_tag)) << "read " << read_tag << " was never passed";
    }
    EXPECT_EQ(repeated_sub_reads, 0u);
    EXPECT_EQ(sub_reads_returned.size(), report.sub_reads_made);
    for (const auto& [read_tag, sub_tag] : sub_reads_returned) {
        EXPECT_TRUE(all_taken.count(read_tag)) << "sub-read of read " << read_tag;
    }
}

}  // namespace
