/*
 * Tests how a ReadHolder is copied and cut. clone gives each copy the next sub-tag from a
 * ReadCoordinator shared by the whole read family, along with a strand id derived from the
 * source's. split_at cuts the sequence, quality string, move table and base-modification rows at a
 * base position and rewrites the event and timing counts of both parts. called_read builds the
 * fixture read that most tests start from, and Snapshot records everything that a failed split
 * must leave untouched. recalculate_mean_qscore is checked on its own against quality strings.
 */
#include <cmath>
#include <functional>
#include <limits>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "interfaces/derived_uuid.h"
#include "interfaces/read_coordinator.h"
#include "interfaces/read_holder.h"
#include "testing/data_sets.h"

namespace v2 = vorn::data_wrappers::v2;
namespace timings = common::diagnostics::timings;
using interfaces::ReadHolder;
using testkit::owned_data_set;

namespace {

// Version-5 identifiers of "r1" (and of the first one again), as any RFC 4122 implementation
// gives them for the two sub-read namespaces.
const std::string r1_front = "68b5d29c-66e4-54db-bf67-6216fa821851";
const std::string r1_rear = "9bca3356-7add-5c2e-9f96-038955cc75dd";
const std::string r1_front_of_front = "5bcb424f-cee5-54c7-aa98-ed0afea8eca3";

TEST(DerivedUuid, IsTheVersion5IdentifierInEitherNamespace) {
    // Namespace 0 serves a clone or the front part of a split, and namespace 1 the rear part; the
    // same input always gives the same text.
    EXPECT_EQ(interfaces::generate_dervived_uuid("r1", 0), r1_front);
    EXPECT_EQ(interfaces::generate_dervived_uuid("r1", 1), r1_rear);
    EXPECT_EQ(interfaces::generate_dervived_uuid("", 0), "d9a4d211-ee89-5ebb-b044-66c901077b92");
    EXPECT_EQ(interfaces::generate_dervived_uuid("", 1), "83a372a8-5dae-5c90-83d7-271f237e2b1a");
    EXPECT_EQ(interfaces::generate_dervived_uuid("r1", 0), r1_front) << "same text every time";
    // Only namespace indices 0 and 1 exist; any other index throws.
    EXPECT_THROW(interfaces::generate_dervived_uuid("r1", 2), std::out_of_range);
}

// Dereferences the text of a data set, so it suits only string data sets.
std::string text_of(const ReadHolder& read, dataset id) {
    return *read.datasets.at(id).text;
}

// Copies count entries read as bytes, so the result is only meaningful for one-byte element types.
std::vector<uint8_t> bytes_of(const ReadHolder& read, dataset id) {
    const auto& data_set = read.datasets.at(id);
    const auto* first = data_set.get_array<uint8_t>();
    return std::vector<uint8_t>(first, first + data_set.count);
}

// Reads a uint64 metadata value; when extract fails, it records a test failure and returns 0.
uint64_t count_of(const ReadHolder& read, const std::string& key) {
    uint64_t* value = nullptr;
    EXPECT_TRUE(read.metadata.extract(key, value)) << key;
    return value ? *value : 0;
}

// Works like count_of for the float mean_qscore, returning NaN when extract fails.
float mean_qscore_of(const ReadHolder& read) {
    float* value = nullptr;
    EXPECT_TRUE(read.metadata.extract("mean_qscore", value));
    return value ? *value : std::numeric_limits<float>::quiet_NaN();
}

// The called read of the split example: 8 bases, a move table of 11 entries.
ReadHolder called_read() {
    // num_events 20 with trimmed_events 11 means 9 events lie before the move table. With
    // model_stride 5, the 120 raw samples cover more than the 20 * 5 = 100 event samples.
    ReadHolder read;
    read.read_tag = 7;
    read.priority = interfaces::ReadPriority::high;
    auto& m = read.metadata;
    m.insert("strand_id", "r1");
    m.insert("sequence_length", uint64_t{8});
    m.insert("num_events", uint64_t{20});
    m.insert("trimmed_events", uint64_t{11});
    m.insert("model_stride", uint64_t{5});
    m.insert("duration", uint64_t{120});
    m.insert("start_time", uint64_t{1000});
    m.insert("trimmed_samples", uint64_t{17});
    read.datasets.emplace(dataset::raw_data, owned_data_set(std::vector<int16_t>(120, 3)));
    read.datasets.emplace(dataset::sequence, owned_data_set("ACGTACGT"));
    read.datasets.emplace(dataset::qstring, owned_data_set("++++5555"));
    // Eight 1 entries, one per base, at indices 0, 2, 3, 5, 6, 7, 9 and 10; the 0 entries are
    // stays.
    read.datasets.emplace(dataset::movement, owned_data_set(std::vector<uint8_t>{1, 0, 1, 1, 0, 1, 1, 1, 0, 1, 1}));
    // A metadata entry on the data set itself, which tells copied data sets apart from freshly cut
    // ones.
    read.datasets.at(dataset::movement).metadata.insert("note", "dropped by a split");
    return read;
}

// A recorder whose clone increments a counter held by the test, so the test can see how many times
// ReadHolder::clone copied it.
class CountingRecorder : public timings::ReadEventRecorder {
public:
    explicit CountingRecorder(int& clones) : m_clones(clones) {}
    void create_read_event(timings::ReadEventId, timings::EventMode) override {}
    const std::vector<std::chrono::steady_clock::time_point>& get_timestamps() const override { return m_times; }
    std::unique_ptr<timings::ReadEventRecorder> clone() const override {
        ++m_clones;
        return std::make_unique<CountingRecorder>(m_clones);
    }

private:
    // A reference to the test's counter, shared by every clone so that all increments land in one
    // place.
    int& m_clones;
    std::vector<std::chrono::steady_clock::time_point> m_times;
};

TEST(ReadClone, FamilyTagsAndDerivedStrandIds) {
    ReadHolder read = called_read();
    // The first clone creates the coordinator shared by source and copy and takes sub-tag 1. The
    // source keeps sub-tag 0 and its own strand id.
    ReadHolder first = read.clone();
    EXPECT_EQ(first.read_tag, 7u);
    EXPECT_EQ(first.sub_tag, 1u);
    EXPECT_EQ(first.priority, interfaces::ReadPriority::high);
    EXPECT_EQ(first.metadata.get<v2::read_data::strand_id>(), r1_front);
    EXPECT_EQ(read.sub_tag, 0u);
    EXPECT_EQ(read.metadata.get<v2::read_data::strand_id>(), "r1");
    ASSERT_NE(read.coordinator, nullptr);
    EXPECT_EQ(first.coordinator, read.coordinator);

    // Sub-tags come from one family counter in call order: a second clone of the source gets 2,
    // and a clone of the clone gets 3 instead of starting its own numbering.
    EXPECT_EQ(read.clone().sub_tag, 2u);
    ReadHolder of_first = first.clone();
    EXPECT_EQ(of_first.sub_tag, 3u);
    EXPECT_EQ(of_first.coordinator, read.coordinator);
    // A clone of a clone derives its id from the clone's id, not from the original's.
    EXPECT_EQ(of_first.metadata.get<v2::read_data::strand_id>(), r1_front_of_front);
}

TEST(ReadClone, CopiesOwnedDataAndSharesBorrowedData) {
    ReadHolder read = called_read();
    std::vector<uint8_t> outside = {9, 8, 7};
    v2::DataSetData borrowed;
    borrowed.data = outside.data();
    borrowed.type = v2::DataSetType::uint8;
    borrowed.element_size = 1;
    borrowed.count = outside.size();
    // A data set pointing into the test's vector, which it does not own.
    read.datasets.emplace(dataset::base_mod_probs, std::move(borrowed));
    int recorder_clones = 0;
    read.event_recorder = std::make_unique<CountingRecorder>(recorder_clones);
    read.shared_handle = std::make_shared<int>(5);

    ReadHolder copy = read.clone();
    EXPECT_EQ(copy.datasets.size(), read.datasets.size());
    auto& copied_moves = copy.datasets.at(dataset::movement);
    // Owned data sets are copied into new buffers, so writing to the copy leaves the source's
    // first move entry at 1.
    EXPECT_NE(copied_moves.data, read.datasets.at(dataset::movement).data);
    static_cast<uint8_t*>(copied_moves.data)[0] = 42;
    EXPECT_EQ(bytes_of(read, dataset::movement)[0], 1);
    EXPECT_EQ(text_of(copy, dataset::sequence), "ACGTACGT");
    EXPECT_EQ(copy.datasets.at(dataset::movement).metadata.get_as_string("note"), "dropped by a split");
    // Borrowed data keeps pointing at the same outside bytes.
    EXPECT_EQ(copy.datasets.at(dataset::base_mod_probs).data, outside.data());
    EXPECT_EQ(count_of(copy, "duration"), 120u);
    // The event recorder is cloned exactly once, while shared_handle is shared rather than copied.
    EXPECT_EQ(recorder_clones, 1);
    ASSERT_NE(copy.event_recorder, nullptr);
    EXPECT_EQ(copy.shared_handle, read.shared_handle);
}

TEST(ReadClone, WithoutStrandIdFailsAndLeavesRecordAlone) {
    ReadHolder read = called_read();
    // Replacing strand_id with a number makes the typed string lookup fail as if the key were
    // absent.
    read.metadata.insert("strand_id", uint64_t{1});
    try {
        read.clone();
        FAIL() << "no error";
    } catch (const std::out_of_range& e) {
        EXPECT_STREQ(e.what(), "Key 'strand_id' not found.");
    }
    // The failure comes before any coordinator is created.
    EXPECT_EQ(read.coordinator, nullptr);
}

TEST(ReadSplit, ExampleCutsDataAndRewritesCounts) {
    ReadHolder head = called_read();
    // The sample pointer is kept to show that the head keeps its raw data in place.
    const void* samples = head.datasets.at(dataset::raw_data).data;
    // Position 4 cuts before the fifth base. The head's moves end just before the fifth 1 entry at
    // index 6, so the head keeps 6 entries and the tail 5.
    ReadHolder tail = head.split_at(4);

    EXPECT_EQ(text_of(head, dataset::sequence), "ACGT");
    EXPECT_EQ(text_of(tail, dataset::sequence), "ACGT");
    EXPECT_EQ(text_of(head, dataset::qstring), "++++");
    EXPECT_EQ(text_of(tail, dataset::qstring), "5555");
    EXPECT_EQ(bytes_of(head, dataset::movement), (std::vector<uint8_t>{1, 0, 1, 1, 0, 1}));
    EXPECT_EQ(bytes_of(tail, dataset::movement), (std::vector<uint8_t>{1, 1, 0, 1, 1}));
    EXPECT_TRUE(head.datasets.at(dataset::movement).metadata.empty()) << "cut data sets are fresh";
    EXPECT_EQ(head.datasets.at(dataset::raw_data).data, samples);
    // Raw samples stay with the head only; the tail gets no raw_data data set.
    EXPECT_EQ(tail.datasets.count(dataset::raw_data), 0u);

    struct Expected {
        const char* key;
        uint64_t head;
        uint64_t tail;
    };
    // Worked from called_read: 9 trimmed events plus 6 head moves give the head num_events 15,
    // duration 15 * 5 = 75 and trimmed_duration 6 * 5 = 30. The tail gets the remaining 120 - 75 =
    // 45 samples as both its duration and trimmed_duration, starts at 1000 + 75 = 1075 and has no
    // trimmed samples.
    const Expected table[] = {
            {"sequence_length", 4, 4},  {"trimmed_events", 6, 5},     {"num_events", 15, 5},
            {"duration", 75, 45},       {"trimmed_duration", 30, 45}, {"num_dravik_events", 0, 0},
            {"start_time", 1000, 1075}, {"trimmed_samples", 17, 0},   {"model_stride", 5, 5},
    };
    for (const auto& row : table) {
        EXPECT_EQ(count_of(head, row.key), row.head) << row.key;
        EXPECT_EQ(count_of(tail, row.key), row.tail) << row.key;
    }
    // The head takes r1's namespace-0 id and the tail r1's namespace-1 id.
    EXPECT_EQ(head.metadata.get<v2::read_data::strand_id>(), r1_front);
    EXPECT_EQ(tail.metadata.get<v2::read_data::strand_id>(), r1_rear);
    // Each part's mean is recomputed from its own quality string: all '+' gives 10 and all '5'
    // gives 20.
    EXPECT_FLOAT_EQ(mean_qscore_of(head), 10.0f);
    EXPECT_FLOAT_EQ(mean_qscore_of(tail), 20.0f);

    // The tail joins the family as a new sub-tag with the source's read tag and priority, while
    // the head keeps sub-tag 0.
    EXPECT_EQ(tail.read_tag, 7u);
    EXPECT_EQ(tail.sub_tag, 1u);
    EXPECT_EQ(tail.priority, interfaces::ReadPriority::high);
    EXPECT_EQ(head.sub_tag, 0u);
    ASSERT_NE(head.coordinator, nullptr);
    EXPECT_EQ(tail.coordinator, head.coordinator);
}

TEST(ReadSplit, BaseModRowsFollowTheBasesWithOneColumnPerAlphabetToken) {
    ReadHolder head = called_read();
    // Columns are the alphabet's tokens, as everywhere else: a run of blanks separates, it
    // never makes a column of its own.
    head.metadata.insert("base_mod_alphabet", "A  C m");
    // 8 rows of 3 columns holding 0 to 23, so row r holds 3r, 3r+1 and 3r+2.
    std::vector<uint8_t> probabilities(24);
    for (uint8_t i = 0; i < 24; ++i)
        probabilities[i] = i;
    head.datasets.emplace(dataset::base_mod_probs, owned_data_set(probabilities, 8, 3));

    // Splitting at base 4 gives the head rows 0 to 3 (entries 0 to 11) and the tail rows 4 to 7
    // (entries 12 to 23), each keeping 3 columns.
    ReadHolder tail = head.split_at(4);
    const auto& head_mods = head.datasets.at(dataset::base_mod_probs);
    const auto& tail_mods = tail.datasets.at(dataset::base_mod_probs);
    EXPECT_EQ(bytes_of(head, dataset::base_mod_probs),
              std::vector<uint8_t>(probabilities.begin(), probabilities.begin() + 12));
    EXPECT_EQ(bytes_of(tail, dataset::base_mod_probs),
              std::vector<uint8_t>(probabilities.begin() + 12, probabilities.end()));
    EXPECT_EQ(std::make_pair(head_mods.rows, head_mods.cols), std::make_pair(uint64_t{4}, uint64_t{3}));
    EXPECT_EQ(std::make_pair(tail_mods.rows, tail_mods.cols), std::make_pair(uint64_t{4}, uint64_t{3}));
    EXPECT_EQ(tail_mods.count, 12u);
}

TEST(ReadSplit, AtZeroHeadKeepsOnlyLeadingStays) {
    ReadHolder head = called_read();
    // Two leading stays before the first base, then eight 1 entries among twelve.
    head.datasets.at(dataset::movement) = owned_data_set(std::vector<uint8_t>{0, 0, 1, 0, 1, 1, 1, 0, 1, 1, 1, 1});
    // Splitting at 0 leaves no bases in the head, but the head still keeps the stays before the
    // first base.
    ReadHolder tail = head.split_at(0);
    EXPECT_EQ(text_of(head, dataset::sequence), "");
    EXPECT_EQ(text_of(head, dataset::qstring), "");
    EXPECT_EQ(bytes_of(head, dataset::movement), (std::vector<uint8_t>{0, 0}));
    EXPECT_EQ(text_of(tail, dataset::sequence), "ACGTACGT");
    EXPECT_EQ(bytes_of(tail, dataset::movement), (std::vector<uint8_t>{1, 0, 1, 1, 1, 0, 1, 1, 1, 1}));
    EXPECT_EQ(count_of(head, "trimmed_events"), 2u);
    // The 9 events before the move table plus the 2 head entries give 11 events, and 11 * 5 = 55
    // samples, written here as (20 - 9) * 5.
    EXPECT_EQ(count_of(head, "duration"), (20u - 9u) * 5u);
    EXPECT_FLOAT_EQ(mean_qscore_of(head), 1.0f) << "an empty quality string";
}

TEST(ReadSplit, JustPastTheLastBaseGivesAnEmptyTail) {
    ReadHolder head = called_read();
    // Splitting at 8, one past the last base, keeps all 11 moves in the head and leaves every tail
    // count at zero.
    ReadHolder tail = head.split_at(8);
    EXPECT_EQ(bytes_of(head, dataset::movement).size(), 11u);
    EXPECT_EQ(bytes_of(tail, dataset::movement).size(), 0u);
    EXPECT_EQ(text_of(tail, dataset::sequence), "");
    EXPECT_EQ(count_of(tail, "trimmed_events"), 0u);
    EXPECT_EQ(count_of(tail, "sequence_length"), 0u);
}

// One failing split case: how to damage the fixture read, where to split and which message to
// expect.
struct BadSplit {
    const char* name;
    std::function<void(ReadHolder&)> spoil;
    uint64_t position;
    const char* message;  // nullptr: only the exception type is checked
};

// The state of a read that a failed split must leave exactly as it was.
struct Snapshot {
    v2::Metadata metadata;
    std::map<dataset, std::vector<uint8_t>> bytes;
    std::map<dataset, std::string> texts;
    std::shared_ptr<interfaces::ReadCoordinator> coordinator;

    // Text data sets are recorded by their string, and the others by their count * element_size
    // raw bytes.
    explicit Snapshot(const ReadHolder& read) : metadata(read.metadata), coordinator(read.coordinator) {
        for (const auto& [id, data_set] : read.datasets) {
            if (data_set.text) {
                texts[id] = *data_set.text;
            } else {
                const auto* first = static_cast<const uint8_t*>(data_set.data);
                bytes[id].assign(first, first + data_set.count * data_set.element_size);
            }
        }
    }
    // Equal when the metadata, every data set's content and the coordinator pointer all match.
    bool operator==(const Snapshot& other) const {
        return metadata == other.metadata && bytes == other.bytes && texts == other.texts &&
               coordinator == other.coordinator;
    }
};

TEST(ReadSplit, FailedSplitLeavesTheReadUnchanged) {
    // without(key) returns a damage step that deletes one metadata key.
    const auto without = [](const char* key) { return [key](ReadHolder& r) { r.metadata.remove(key); }; };
    // Adds a valid 8 by 2 base-mod matrix with a two-token alphabet, which the cases below then
    // break one piece at a time.
    const auto with_base_mods = [](ReadHolder& r) {
        r.metadata.insert("base_mod_alphabet", "A C");
        r.datasets.emplace(dataset::base_mod_probs, owned_data_set(std::vector<uint8_t>(16, 1), 8, 2));
    };
    // The cases cover missing or wrongly typed metadata, wrong data set types, and positions past
    // the sequence or the move table. A typed lookup reports a key of the wrong type as not found.
    const std::vector<BadSplit> cases = {
            {"missing model_stride", without("model_stride"), 4, "Key 'model_stride' not found."},
            {"missing strand_id", without("strand_id"), 4, "Key 'strand_id' not found."},
            {"missing num_events", without("num_events"), 4, "Key 'num_events' not found."},
            {"sequence_length of another type", [](ReadHolder& r) { r.metadata.insert("sequence_length", int64_t{8}); },
             4, "Key 'sequence_length' not found."},
            {"qstring not a string",
             [](ReadHolder& r) { r.datasets.at(dataset::qstring) = owned_data_set(std::vector<uint8_t>{1}); }, 4,
             "Data does not view string data."},
            {"position past the sequence", [](ReadHolder&) {}, 9, nullptr},
            {"move table of another type",
             [](ReadHolder& r) {
                 r.datasets.at(dataset::movement) = owned_data_set(std::vector<int8_t>{1, 1});
             },
             1, "Invalid array type requested."},
            {"position beyond the move table",
             [](ReadHolder& r) {
                 // Two 1 entries mean only 2 bases, so position 3 is out of range even though the
                 // sequence has 8.
                 r.datasets.at(dataset::movement) = owned_data_set(std::vector<uint8_t>{1, 1, 0});
             },
             3, "Split position 3 is beyond the 2 bases of the move table."},
            {"no move table", [](ReadHolder& r) { r.datasets.erase(dataset::movement); }, 4,
             "Cannot split a read without a move table."},
            {"base mods without alphabet",
             [&](ReadHolder& r) {
                 with_base_mods(r);
                 r.metadata.remove("base_mod_alphabet");
             },
             4, "Key 'base_mod_alphabet' not found."},
            {"base mods of another type",
             [&](ReadHolder& r) {
                 with_base_mods(r);
                 r.datasets.at(dataset::base_mod_probs) = owned_data_set(std::vector<int16_t>(16, 1));
             },
             4, "Invalid array type requested."},
            {"base mods shorter than the metadata says",
             [&](ReadHolder& r) {
                 with_base_mods(r);
                 r.datasets.at(dataset::base_mod_probs) = owned_data_set(std::vector<uint8_t>(15, 1));
             },
             4, "Matrix view exceeds the data set."},
            {"base mods of another declared shape",
             [&](ReadHolder& r) {
                 with_base_mods(r);
                 r.datasets.at(dataset::base_mod_probs) = owned_data_set(std::vector<uint8_t>(16, 1), 4, 4);
             },
             4, "MatView sizes don't match."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ReadHolder read = called_read();
        // The clone takes sub-tag 1 before the damage, so the coordinator already exists and the
        // snapshot includes it.
        const ReadHolder sibling = read.clone();  // the family exists before the failed split
        c.spoil(read);
        const Snapshot before(read);
        try {
            read.split_at(c.position);
            ADD_FAILURE() << "split succeeded";
        } catch (const std::exception& e) {
            if (c.message)
                EXPECT_STREQ(e.what(), c.message);
        }
        // The metadata, every data set's content and the coordinator must all match the snapshot.
        EXPECT_TRUE(Snapshot(read) == before);
        // The sibling holds sub-tag 1, so a split that had reserved a tag would make this return
        // more than 2.
        EXPECT_EQ(read.coordinator->add_sub_tag(), 2u) << "no sub-tag was used up";
    }
}

// One quality string, an optional shift and scale, and the expected mean.
struct QscoreCase {
    std::string qualities;
    float shift;  // NaN: no "qscore_shift"/"qscore_scale" in the metadata
    float scale;
    float expected;
};

TEST(MeanQscore, FromQualityString) {
    const float none = std::numeric_limits<float>::quiet_NaN();
    // '+5' averages the error probabilities 0.1 and 0.01 to 0.055, giving -10 * log10(0.055) ≈
    // 12.596 rather than the plain mean of 15. '!!!' and the empty string give 1 and '~~~' gives
    // 90, so the results seen stay between 1 and 90. The case with shift and scale 2 expects the
    // same 10 as '++++' without them.
    const std::vector<QscoreCase> cases = {
            {"++++", none, none, 10.0f}, {"5555", none, none, 20.0f}, {"+5", none, none, 12.596f},
            {"!!!", none, none, 1.0f},   {"~~~", none, none, 90.0f},  {"", none, none, 1.0f},
            {"++", 2.0f, 2.0f, 10.0f},
    };
    for (const auto& c : cases) {
        ReadHolder read;
        // A stale text value must be replaced by the computed float.
        read.metadata.insert("mean_qscore", "stale");
        if (!std::isnan(c.shift)) {
            read.metadata.insert("qscore_shift", c.shift);
            read.metadata.insert("qscore_scale", c.scale);
        }
        read.datasets.emplace(dataset::qstring, owned_data_set(c.qualities));
        read.recalculate_mean_qscore();
        EXPECT_NEAR(mean_qscore_of(read), c.expected, 5e-4) << '"' << c.qualities << '"';
    }
}

TEST(MeanQscore, NeedsAnOwnedQualityString) {
    ReadHolder read;
    // Without a quality string, the call writes nothing.
    read.recalculate_mean_qscore();
    EXPECT_TRUE(read.metadata.empty()) << "no quality string, no value";

    // A byte array under qstring is rejected as non-string, and the metadata stays empty.
    read.datasets.emplace(dataset::qstring, owned_data_set(std::vector<uint8_t>{43}));
    try {
        read.recalculate_mean_qscore();
        FAIL() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Data does not view string data.");
    }
    EXPECT_TRUE(read.metadata.empty());
}

}  // namespace
