/*
 * Checks that a map filled by a separately compiled copy of the data-wrapper code, reached through
 * the two extern "C" functions, is read, compared, copied, merged and visited correctly by this
 * binary's copy. Each metadata test fills one map through the other copy and one locally with the
 * same twelve entries, then compares them.
 */
#include <string>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

#include "every_value_type.h"
#include "vorn/data_wrappers/data_set.h"

namespace v2 = vorn::data_wrappers::v2;

extern "C" void fill_from_other_copy(v2::Metadata& metadata);
extern "C" void own_text_in_other_copy(v2::DataSetData& data_set, const char* text);

// The library and the Python module each compile the data wrappers; what
// one copy makes must read in the other.
TEST(MetadataAcrossCopies, ValuesStoredByAnotherCompiledCopyRead) {
    v2::Metadata foreign;
    fill_from_other_copy(foreign);

    v2::Metadata local;
    insert_every_value_type(local);

    // Both orders are compared, so each copy's equality is exercised on the other copy's values.
    EXPECT_TRUE(foreign == local);
    EXPECT_TRUE(local == foreign);
    for (const auto& key : local.get_keys()) {
        EXPECT_EQ(foreign.get_as_string(key.name), local.get_as_string(key.name)) << key.name;
    }

    std::string* text = nullptr;
    ASSERT_TRUE(foreign.extract("string", text));
    EXPECT_EQ(*text, "a text long enough to live outside the small buffer");
    uint8_t* small = nullptr;
    ASSERT_TRUE(foreign.extract("uint8", small));
    *small = 7;
    EXPECT_EQ(foreign.get_as_string("uint8"), "7");

    // Copying and then merging puts entries made by both copies into one map.
    v2::Metadata copied(foreign);
    copied.merge(local);
    EXPECT_TRUE(copied == local);
}

// The Python module visits the metadata of the library's reads in place.
TEST(MetadataAcrossCopies, VisitingReachesEveryValueStoredByAnotherCopyInKeyOrder) {
    v2::Metadata foreign;
    fill_from_other_copy(foreign);
    v2::Metadata local;
    insert_every_value_type(local);

    std::vector<std::string> visited;
    foreign.visit_entries([&](const std::string& key, const auto& value) {
        visited.push_back(key);
        // extract with the visited value's own type succeeds only if visit_entries passed the
        // stored type.
        std::decay_t<decltype(value)>* expected = nullptr;
        ASSERT_TRUE(local.extract(key, expected)) << key << " visited as another type";
        EXPECT_EQ(value, *expected) << key;
    });
    std::vector<std::string> keys;
    for (const auto& key : local.get_keys()) {
        keys.push_back(key.name);
    }
    EXPECT_EQ(visited, keys);
}

TEST(DataSetAcrossCopies, OwnedStringMadeByAnotherCopyIsCopiedWithItsText) {
    v2::DataSetData foreign;
    own_text_in_other_copy(foreign, "ACGT");

    const v2::DataSetData copy(foreign);
    ASSERT_NE(copy.text, nullptr);
    EXPECT_NE(copy.text, foreign.text);
    EXPECT_EQ(*copy.text, "ACGT");
    // The copy owns separate text, and its data pointer must follow that text rather than the
    // original's.
    EXPECT_EQ(copy.data, copy.text->data());
}
