/*
 * Tests ReadCoordinator, which collects the reads of one family (a read and its clones, sharing a
 * read tag and numbered by sub-tag) as they complete and hands the whole family out at once.
 * complete_read files a read by its sub-tag and rejects unknown, repeated, foreign and null reads.
 * get_all_reads succeeds once, and only after every issued sub-tag has been filed. Further tests
 * check that the coordinator's lifetime follows the reads holding it, and that filing from several
 * threads loses no read.
 */
#include "interfaces/read_coordinator.h"

#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/contract.h"
#include "interfaces/read_holder.h"

using interfaces::ReadCoordinator;
using interfaces::ReadHolder;
using interfaces::ReadList;
using testing::HasSubstr;

namespace {

// A minimal read that can be cloned, since clone needs a string strand_id.
std::unique_ptr<ReadHolder> make_read(uint64_t read_tag) {
    auto read = std::make_unique<ReadHolder>();
    read->read_tag = read_tag;
    read->metadata.insert("strand_id", "s");
    return read;
}

// A read of tag 7 and `clones` clones of it, each uniquely owned, sub-tags in order.
std::vector<std::unique_ptr<ReadHolder>> make_family(size_t clones) {
    std::vector<std::unique_ptr<ReadHolder>> family;
    family.push_back(make_read(7));
    for (size_t i = 0; i < clones; ++i) {
        family.push_back(std::make_unique<ReadHolder>(family.front()->clone()));
    }
    return family;
}

std::vector<uint64_t> sub_tags(const ReadList& reads) {
    std::vector<uint64_t> tags;
    for (const auto& read : reads)
        tags.push_back(read->sub_tag);
    return tags;
}

// Runs call and requires a std::runtime_error with exactly this message; if nothing is thrown, a
// failure is recorded.
void expect_runtime_error(const std::function<void()>& call, const std::string& text) {
    try {
        call();
        ADD_FAILURE() << "no error, expected " << text;
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(e.what(), text);
    }
}

// Makes contract violations throw during each test and restores the previous policy afterwards, so
// a violation can be caught with EXPECT_THROW.
class ReadCoordinatorTest : public testing::Test {
protected:
    void SetUp() override {
        m_previous = common::contract::set_contract_violation_policy(
                common::contract::ContractViolationPolicy::report_and_throw);
    }
    void TearDown() override { common::contract::set_contract_violation_policy(m_previous); }
    common::contract::ContractViolationPolicy m_previous{};
};

TEST_F(ReadCoordinatorTest, HandsOutFamilyOnceEveryReadIsFiledInCompletionOrder) {
    auto family = make_family(1);
    const auto coordinator = family[0]->coordinator;

    ReadList collected;
    collected.push_back(make_read(99));  // the caller's former contents are replaced
    coordinator->complete_read(std::move(family[1]));
    // With one of two reads filed, the call returns false and leaves the caller's list untouched.
    EXPECT_FALSE(coordinator->get_all_reads(collected));
    ASSERT_EQ(collected.size(), 1u);
    EXPECT_EQ(collected.front()->read_tag, 99u);

    coordinator->complete_read(std::move(family[0]));
    ASSERT_TRUE(coordinator->get_all_reads(collected));
    // Reads come out in the order they were filed, not by sub-tag.
    EXPECT_EQ(sub_tags(collected), (std::vector<uint64_t>{1, 0}));
    for (const auto& read : collected) {
        EXPECT_EQ(read->read_tag, 7u);
        EXPECT_EQ(read->coordinator, coordinator) << "the handed-out read rejoins its family";
    }

    ReadList again;
    // The family has already been handed out, so a second call finds nothing.
    EXPECT_FALSE(coordinator->get_all_reads(again));
    EXPECT_TRUE(again.empty());
}

TEST_F(ReadCoordinatorTest, RejectsUnknownAndRepeatedSubTagsAndKeepsGoing) {
    auto family = make_family(2);  // tags 0, 1 and 2
    const auto coordinator = family[0]->coordinator;

    auto stranger = make_read(7);
    // Sub-tag 3 was never issued; the family has tags 0 to 2.
    stranger->sub_tag = 3;
    expect_runtime_error([&] { coordinator->complete_read(std::move(stranger)); },
                         "Tried to completed unexpected sub_tag: read 7 : 3, #tags=3");

    coordinator->complete_read(std::move(family[1]));
    auto repeat = make_read(7);
    repeat->sub_tag = 1;
    expect_runtime_error([&] { coordinator->complete_read(std::move(repeat)); },
                         "Tried to completed read twice: read 7 : 1");

    coordinator->complete_read(std::move(family[2]));
    // After both rejections, the valid reads still complete the family.
    coordinator->complete_read(std::move(family[0]));
    ReadList collected;
    ASSERT_TRUE(coordinator->get_all_reads(collected));
    EXPECT_EQ(sub_tags(collected), (std::vector<uint64_t>{1, 2, 0}));
}

TEST_F(ReadCoordinatorTest, ReadOfAnotherReadTagIsAContractViolation) {
    auto family = make_family(1);
    auto foreign = make_read(8);
    testing::internal::CaptureStderr();
    // Under report_and_throw, the violation is reported on stderr and then thrown.
    EXPECT_THROW(family[0]->coordinator->complete_read(std::move(foreign)), common::contract::ContractViolation);
    const std::string report = testing::internal::GetCapturedStderr();
    EXPECT_THAT(report, HasSubstr("Tried to complete read on the wrong coordinator: 7 vs read 8 : 0"));
    EXPECT_THAT(report, HasSubstr("\"m_read_tag == read->read_tag\""));
    // Resets the violation flag so that later tests do not see this violation.
    common::contract::testability::clear_violation_flag();
}

TEST_F(ReadCoordinatorTest, NullReadIsRefused) {
    ReadCoordinator coordinator(7);
    EXPECT_THROW(coordinator.complete_read(nullptr), std::invalid_argument);
}

// A shared handle whose release shows that the last record holding it was destroyed.
std::shared_ptr<void> watched_handle(bool& released) {
    // A null shared_ptr with a deleter still runs the deleter when the last owner goes, which sets
    // released.
    return std::shared_ptr<void>(nullptr, [&released](void*) { released = true; });
}

TEST_F(ReadCoordinatorTest, FamilyThatNeverCompletesIsFreed) {
    bool released = false;
    std::weak_ptr<ReadCoordinator> watched;
    {
        auto original = make_read(7);
        original->shared_handle = watched_handle(released);
        auto copy = std::make_unique<ReadHolder>(original->clone());
        watched = original->coordinator;
        original->coordinator->complete_read(std::move(copy));
    }
    EXPECT_TRUE(watched.expired());
    EXPECT_TRUE(released) << "the filed read was freed with its coordinator";
}

TEST_F(ReadCoordinatorTest, FilingTheLastSharingReadFreesTheFamily) {
    bool released = false;
    auto original = make_read(7);
    original->shared_handle = watched_handle(released);
    auto copy = std::make_unique<ReadHolder>(original->clone());
    original.reset();
    const std::weak_ptr<ReadCoordinator> watched = copy->coordinator;

    // A raw pointer is taken because copy is moved into the call. Filing the only remaining holder
    // of the coordinator frees both it and the filed read.
    ReadCoordinator* coordinator = copy->coordinator.get();
    coordinator->complete_read(std::move(copy));
    EXPECT_TRUE(watched.expired());
    EXPECT_TRUE(released);
}

TEST_F(ReadCoordinatorTest, ReadsCompletedOnSeveralThreadsAreAllCollected) {
    auto family = make_family(7);
    const auto coordinator = family[0]->coordinator;
    std::vector<std::thread> threads;
    for (auto& read : family) {
        // Each thread moves a distinct element, so the threads share only the coordinator.
        threads.emplace_back([&coordinator, &read] { coordinator->complete_read(std::move(read)); });
    }
    for (auto& thread : threads)
        thread.join();

    ReadList collected;
    ASSERT_TRUE(coordinator->get_all_reads(collected));
    auto tags = sub_tags(collected);
    // Completion order varies between runs, so the tags are sorted before the comparison.
    std::sort(tags.begin(), tags.end());
    EXPECT_EQ(tags, (std::vector<uint64_t>{0, 1, 2, 3, 4, 5, 6, 7}));
}

}  // namespace
