/*
 * Tests the read record: the defaults of a new record, how move construction and move assignment
 * hand over every field and leave the source looking new, what clear resets and what it keeps, how
 * timing events reach an optional recorder, how metadata values render as text by key, and the
 * display tag. FilledRecord builds a populated record and keeps weak pointers and raw addresses to
 * its shared and owned parts. After a move or a clear, a test can then check whether each part was
 * transferred, released or kept, without copying anything.
 */
#include "interfaces/read_holder.h"

#include <functional>
#include <limits>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace v2 = vorn::data_wrappers::v2;
namespace timings = common::diagnostics::timings;
using interfaces::ReadHolder;
using interfaces::ReadPriority;
using testing::ReturnRef;

namespace {

// Mock of the recorder interface; tests compare its address with the record's event_recorder and
// set expectations on create_read_event and get_timestamps.
class MockRecorder : public timings::ReadEventRecorder {
public:
    MOCK_METHOD(void, create_read_event, (timings::ReadEventId, timings::EventMode), (override));
    MOCK_METHOD((const std::vector<std::chrono::steady_clock::time_point>&), get_timestamps, (), (const, override));
    MOCK_METHOD(std::unique_ptr<timings::ReadEventRecorder>, clone, (), (const, override));
};

// Checks every field against the state of a default-constructed record; the move tests reuse it to
// show that a moved-from record equals a new one.
void expect_new_record(const ReadHolder& read) {
    EXPECT_EQ(read.read_tag, 0u);
    EXPECT_EQ(read.priority, ReadPriority::medium);
    EXPECT_EQ(read.sub_tag, 0u);
    EXPECT_TRUE(read.metadata.empty());
    EXPECT_TRUE(read.datasets.empty());
    EXPECT_EQ(read.coordinator, nullptr);
    EXPECT_EQ(read.shared_handle, nullptr);
    EXPECT_EQ(read.event_recorder, nullptr);
}

// A filled record whose shared parts can be watched through the weak pointers.
struct FilledRecord {
    ReadHolder read;
    std::weak_ptr<void> handle;
    std::weak_ptr<interfaces::ReadCoordinator> coordinator;
    // Address of the raw sample buffer, compared after a move to show that the buffer travelled
    // rather than being copied.
    const void* samples = nullptr;
    // Raw address of the mock recorder, valid only while the record, or whatever it was moved
    // into, still owns it.
    timings::ReadEventRecorder* recorder = nullptr;

    explicit FilledRecord(uint64_t tag) {
        read.read_tag = tag;
        read.priority = ReadPriority::high;
        read.sub_tag = 3;
        // The read_id differs per tag ("r7", "r8"), so after an assignment the text shows which
        // record's metadata arrived.
        read.metadata.insert("read_id", "r" + std::to_string(tag));
        v2::DataSetData raw;
        // own() takes the vector; its data pointer is read next, before the DataSetData itself is
        // moved into the map.
        raw.own(std::vector<int16_t>(1000, 1));
        samples = raw.data;
        read.datasets.emplace(dataset::raw_data, std::move(raw));
        auto shared = std::make_shared<int>(1);
        read.shared_handle = shared;
        // The local shared pointer dies at the end of the constructor, so afterwards the record's
        // member is the only owner the weak pointer sees.
        handle = shared;
        // The coordinator is only declared here: share an owner of something
        // else under its type to watch the member being moved and released.
        auto owner = std::make_shared<int>(2);
        // The aliasing constructor shares owner's control block, so the weak pointer expires
        // exactly when the record drops this member; the tests only compare this pointer.
        read.coordinator = std::shared_ptr<interfaces::ReadCoordinator>(
                owner, reinterpret_cast<interfaces::ReadCoordinator*>(owner.get()));
        coordinator = read.coordinator;
        // NiceMock keeps calls the test sets no expectation for from producing warnings.
        auto mock = std::make_unique<testing::NiceMock<MockRecorder>>();
        recorder = mock.get();
        read.set_event_recorder(std::move(mock));
    }
};

}  // namespace

// Besides the defaults, pins the numeric order of the priorities: high is 0, medium 1, low 2.
TEST(ReadHolder, NewRecordHasDefaults) {
    ReadHolder read;
    expect_new_record(read);
    EXPECT_EQ(static_cast<int>(ReadPriority::high), 0);
    EXPECT_EQ(static_cast<int>(ReadPriority::medium), 1);
    EXPECT_EQ(static_cast<int>(ReadPriority::low), 2);
}

TEST(ReadHolder, MoveAssignmentTakesEverythingWithoutCopyingAndDestroysTheFormerContents) {
    FilledRecord source(7);
    FilledRecord target(8);
    ReadHolder& a = source.read;
    ReadHolder& b = target.read;

    // Both records are full and distinct (tags 7 and 8), so each expectation can tell source
    // content from target content.
    b = std::move(a);

    EXPECT_EQ(b.read_tag, 7u);
    EXPECT_EQ(b.priority, ReadPriority::high);
    EXPECT_EQ(b.sub_tag, 3u);
    EXPECT_EQ(b.metadata.get_as_string("read_id"), "r7");
    EXPECT_EQ(b.datasets.at(dataset::raw_data).data, source.samples);  // the samples were not copied
    EXPECT_EQ(b.event_recorder.get(), source.recorder);
    EXPECT_EQ(b.coordinator, source.coordinator.lock());
    EXPECT_EQ(b.shared_handle, source.handle.lock());

    // After the move the source must match a new record, with empty containers and null shared
    // parts and recorder.
    expect_new_record(a);
    // b's former shared parts are released and nothing else holds them.
    EXPECT_TRUE(target.handle.expired());
    // The aliased owner is gone too, so the target's old coordinator was dropped rather than kept
    // or handed to the source.
    EXPECT_TRUE(target.coordinator.expired());
}

TEST(ReadHolder, MoveConstructionLeavesTheSourceAsANewRecord) {
    FilledRecord source(5);
    // Move construction hands over the same buffers and recorder; the source is then checked
    // against the default state.
    ReadHolder moved(std::move(source.read));
    EXPECT_EQ(moved.read_tag, 5u);
    EXPECT_EQ(moved.datasets.at(dataset::raw_data).data, source.samples);
    EXPECT_EQ(moved.event_recorder.get(), source.recorder);
    expect_new_record(source.read);

    // Records travel in lists of unique pointers; moving the list moves no record.
    interfaces::ReadList reads;
    reads.push_back(std::make_unique<ReadHolder>(std::move(moved)));
    const ReadHolder* address = reads.front().get();
    interfaces::ReadList taken = std::move(reads);
    EXPECT_EQ(taken.front().get(), address);
}

TEST(ReadHolder, ClearKeepsTheSharedHandleAndTheRecorder) {
    FilledRecord filled(9);
    ReadHolder& read = filled.read;
    // Two default time points; only the vector's address matters, to show that get_timestamps
    // still reaches the recorder after clear.
    const std::vector<std::chrono::steady_clock::time_point> times(2);
    // ReturnRef hands back a reference to times, so the address comparison at the end proves the
    // call went through the kept recorder.
    EXPECT_CALL(*static_cast<MockRecorder*>(filled.recorder), get_timestamps()).WillOnce(ReturnRef(times));

    read.clear();

    EXPECT_EQ(read.read_tag, 0u);
    EXPECT_EQ(read.priority, ReadPriority::medium);
    EXPECT_EQ(read.sub_tag, 0u);
    EXPECT_TRUE(read.metadata.empty());
    EXPECT_TRUE(read.datasets.empty());
    // clear releases the coordinator, unlike the shared handle checked next.
    EXPECT_TRUE(filled.coordinator.expired());
    EXPECT_FALSE(filled.handle.expired());
    EXPECT_EQ(&read.get_timestamps(), &times);
}

TEST(ReadHolder, EventsGoToTheRecorderAndAreIgnoredWithoutOne) {
    ReadHolder read;
    // With no recorder the event is dropped without error.
    read.create_read_event(timings::ReadEventId{1}, timings::EventMode{0});
    const auto& first = read.get_timestamps();
    EXPECT_TRUE(first.empty());
    EXPECT_EQ(&read.get_timestamps(), &first);
    // Without a recorder, repeated calls and another fresh record return the same address, so the
    // empty result is one shared object, not a per-call temporary.
    EXPECT_EQ(&ReadHolder().get_timestamps(), &first);

    auto recorder = std::make_unique<MockRecorder>();
    // Expects exactly one call with these arguments; gmock verifies it when the mock is destroyed.
    EXPECT_CALL(*recorder, create_read_event(timings::ReadEventId{4}, timings::EventMode{2}));
    read.set_event_recorder(std::move(recorder));
    read.create_read_event(timings::ReadEventId{4}, timings::EventMode{2});

    // Passing null removes the recorder, and timestamps fall back to the shared empty result.
    read.set_event_recorder(nullptr);
    EXPECT_EQ(read.event_recorder, nullptr);
    EXPECT_TRUE(read.get_timestamps().empty());
}

TEST(ReadHolder, GetByNameFormatsEachValueType) {
    const float float_nan = std::numeric_limits<float>::quiet_NaN();
    const double infinity = std::numeric_limits<double>::infinity();
    struct Case {
        std::function<void(v2::Metadata&)> store;
        std::string text;
    };
    // Each case stores one value under "k", or nothing, with its expected text. Booleans give
    // TRUE/FALSE, integers print in full decimal up to the uint64 maximum, and floats and doubles
    // print in fixed notation with six decimals, so the float maximum shows all its digits. NaN
    // and either infinity give "0", and a missing key and an empty string both give empty text.
    const std::vector<Case> cases = {
            {[](v2::Metadata&) {}, ""},
            {[](v2::Metadata& m) { m.insert("k", ""); }, ""},
            {[](v2::Metadata& m) { m.insert("k", "abc"); }, "abc"},
            {[](v2::Metadata& m) { m.insert("k", true); }, "TRUE"},
            {[](v2::Metadata& m) { m.insert("k", false); }, "FALSE"},
            {[](v2::Metadata& m) { m.insert<int8_t>("k", -5); }, "-5"},
            {[](v2::Metadata& m) { m.insert<uint8_t>("k", 200); }, "200"},
            {[](v2::Metadata& m) { m.insert<int16_t>("k", -300); }, "-300"},
            {[](v2::Metadata& m) { m.insert<uint16_t>("k", 300); }, "300"},
            {[](v2::Metadata& m) { m.insert<int32_t>("k", -70000); }, "-70000"},
            {[](v2::Metadata& m) { m.insert<uint32_t>("k", 70000); }, "70000"},
            {[](v2::Metadata& m) { m.insert<int64_t>("k", -1); }, "-1"},
            {[](v2::Metadata& m) { m.insert("k", std::numeric_limits<uint64_t>::max()); }, "18446744073709551615"},
            {[](v2::Metadata& m) { m.insert("k", 1.5f); }, "1.500000"},
            {[](v2::Metadata& m) { m.insert("k", -2.25); }, "-2.250000"},
            {[](v2::Metadata& m) { m.insert("k", 0.1); }, "0.100000"},
            {[&](v2::Metadata& m) { m.insert("k", float_nan); }, "0"},
            {[&](v2::Metadata& m) { m.insert("k", std::numeric_limits<double>::quiet_NaN()); }, "0"},
            {[&](v2::Metadata& m) { m.insert("k", infinity); }, "0"},
            {[&](v2::Metadata& m) { m.insert("k", -infinity); }, "0"},
            {[&](v2::Metadata& m) { m.insert("k", std::numeric_limits<float>::infinity()); }, "0"},
            {[&](v2::Metadata& m) { m.insert("k", -std::numeric_limits<float>::infinity()); }, "0"},
            {[](v2::Metadata& m) { m.insert("k", std::numeric_limits<float>::max()); },
             "340282346638528859811704183484516925440.000000"},
    };
    for (const auto& c : cases) {
        // A fresh record per case, so no key carries over between cases.
        ReadHolder read;
        c.store(read.metadata);
        EXPECT_EQ(read.get_by_name("k"), c.text);
    }
}

TEST(ReadHolder, DisplayTagNamesReadAndSubRead) {
    // The pair is read number then sub-read, rendered as "read <read> : <sub>"; 0 and the uint64
    // maximum check both ends of the range.
    EXPECT_EQ(ReadHolder::get_display_tag({5, 2}), "read 5 : 2");
    EXPECT_EQ(ReadHolder::get_display_tag({0, 0}), "read 0 : 0");
    EXPECT_EQ(ReadHolder::get_display_tag({std::numeric_limits<uint64_t>::max(), 3}), "read 18446744073709551615 : 3");
}
