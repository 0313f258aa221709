/*
 * Google Test cases that pin down the observable behaviour of v2::Metadata, a map from text keys
 * to values of twelve types. Each test fills maps through insert, emplace, merge or the schema
 * constructor, then reads them back through check_type, get_as_string, extract, get_keys, the
 * typed get and write_to_stream. The expected strings therefore fix the text form, the key order
 * and the error messages. The MetadataSchemaTest fixture gives each of its tests a fresh
 * four-entry map and a three-key schema, so a test that empties or moves the map does not affect
 * the others.
 */
#include "vorn/data_wrappers/metadata.h"

#include <cmath>
#include <functional>
#include <limits>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace v2 = vorn::data_wrappers::v2;
using testing::ElementsAre;
using testing::StrEq;
using testing::ThrowsMessage;

namespace {

// Renders the whole map through write_to_stream; the tests compare against its "{ (key=value), ...
// }" layout, or "{}" for an empty map.
std::string text_of(const v2::MapWrapper& map) {
    std::ostringstream out;
    map.write_to_stream(out);
    return out.str();
}

// Collects key names in the order get_keys yields them, which the ordering tests treat as the
// map's iteration order.
std::vector<std::string> key_names(const v2::MapWrapper& map) {
    std::vector<std::string> names;
    for (const auto& key : map.get_keys()) {
        names.push_back(key.name);
    }
    return names;
}

}  // namespace

TEST(Metadata, EmptyMapWritesBracesEqualsAnotherEmptyMapAndHasNoKeys) {
    v2::Metadata a;
    v2::Metadata b;
    EXPECT_EQ(text_of(a), "{}");
    EXPECT_TRUE(a == b);
    EXPECT_TRUE(a.get_keys().empty());
    EXPECT_TRUE(a.empty());
    EXPECT_EQ(a.size(), 0u);
    // An absent key reports typeid(void) instead of throwing, unlike get_as_string and remove.
    EXPECT_EQ(a.check_type("x"), typeid(void));
}

TEST(Metadata, EachOfTheTwelveTypesHasItsTextForm) {
    struct Case {
        std::function<void(v2::Metadata&)> store;
        const std::type_info& type;
        std::string text;
    };
    // Each case stores one value under "k" and gives the type and text it must report. Integers
    // sit at the limits of their types so sign and width are checked, and floating values print
    // with six decimals, so 1e-7 shows as 0.000000.
    const std::vector<Case> cases = {
            {[](v2::Metadata& m) { m.insert("k", true); }, typeid(bool), "1"},
            {[](v2::Metadata& m) { m.insert("k", false); }, typeid(bool), "0"},
            {[](v2::Metadata& m) { m.insert<int8_t>("k", -5); }, typeid(int8_t), "-5"},
            {[](v2::Metadata& m) { m.insert<uint8_t>("k", 200); }, typeid(uint8_t), "200"},
            {[](v2::Metadata& m) { m.insert<int16_t>("k", -32768); }, typeid(int16_t), "-32768"},
            {[](v2::Metadata& m) { m.insert<uint16_t>("k", 65535); }, typeid(uint16_t), "65535"},
            {[](v2::Metadata& m) { m.insert<int32_t>("k", -7); }, typeid(int32_t), "-7"},
            {[](v2::Metadata& m) { m.insert<uint32_t>("k", 4294967295u); }, typeid(uint32_t), "4294967295"},
            {[](v2::Metadata& m) { m.insert(std::string("k"), std::numeric_limits<int64_t>::min()); }, typeid(int64_t),
             "-9223372036854775808"},
            {[](v2::Metadata& m) { m.insert(std::string("k"), std::numeric_limits<uint64_t>::max()); },
             typeid(uint64_t), "18446744073709551615"},
            {[](v2::Metadata& m) { m.insert("k", 1.5f); }, typeid(float), "1.500000"},
            {[](v2::Metadata& m) { m.insert("k", 1e-7); }, typeid(double), "0.000000"},
            {[](v2::Metadata& m) { m.insert("k", -2.25); }, typeid(double), "-2.250000"},
            {[](v2::Metadata& m) { m.insert("k", std::string("text with = and )")); }, typeid(std::string),
             "text with = and )"},
    };
    // A fresh map per case keeps an earlier case's value from being the one read back.
    for (const auto& c : cases) {
        v2::Metadata metadata;
        c.store(metadata);
        EXPECT_EQ(metadata.check_type("k"), c.type) << c.text;
        EXPECT_EQ(metadata.get_as_string("k"), c.text);
    }
}

TEST(Metadata, TextOfAnAbsentKeyThrows) {
    v2::Metadata metadata;
    // The message names the key in single quotes; remove and the typed get throw the same text.
    EXPECT_THAT([&] { metadata.get_as_string("x"); }, ThrowsMessage<std::out_of_range>(StrEq("Key 'x' not found.")));
}

// A string literal and a const char* must both be stored as std::string, so the entry holds its
// own copy of the characters.
TEST(Metadata, StringLiteralIsStoredAsStdString) {
    v2::Metadata metadata;
    metadata.insert("name", "value");
    const char* pointer = "pointer";
    metadata.insert("from_pointer", pointer);
    EXPECT_EQ(metadata.check_type("name"), typeid(std::string));
    EXPECT_EQ(metadata.check_type("from_pointer"), typeid(std::string));
    std::string* stored = nullptr;
    ASSERT_TRUE(metadata.extract("name", stored));
    EXPECT_EQ(*stored, "value");
}

TEST(Metadata, ExtractOfAbsentKeyLeavesPointerAndOfOtherTypeNullsIt) {
    v2::Metadata metadata;
    metadata.insert<int32_t>("signed", 5);
    uint32_t sentinel = 0;
    uint32_t* out = &sentinel;

    // An absent key returns false and leaves the caller's pointer exactly as it was.
    EXPECT_FALSE(metadata.extract("absent", out));
    EXPECT_EQ(out, &sentinel);

    // A present key of another type, here int32 asked for as uint32, returns false and sets the
    // pointer to null.
    EXPECT_FALSE(metadata.extract("signed", out));
    EXPECT_EQ(out, nullptr);

    // On success the pointer addresses the stored value itself, so writing 9 through it changes
    // what get_as_string reports.
    int32_t* value = nullptr;
    ASSERT_TRUE(metadata.extract("signed", value));
    *value = 9;
    EXPECT_EQ(metadata.get_as_string("signed"), "9");
}

// Inserting under an existing key replaces both value and type, and keeps the key's place in the
// order.
TEST(Metadata, InsertAndEmplaceReplaceValueAndTypeInPlace) {
    v2::Metadata metadata;
    metadata.insert("a", 1.0);
    metadata.insert("b", true);
    metadata.insert("a", std::string("now text"));
    EXPECT_EQ(metadata.check_type("a"), typeid(std::string));

    std::string moved = "a long text that does not fit a short-string buffer";
    // emplace with an rvalue moves the string in, so the source is left empty.
    metadata.emplace("b", std::move(moved));
    EXPECT_TRUE(moved.empty());
    EXPECT_EQ(metadata.get_as_string("b"), "a long text that does not fit a short-string buffer");

    const uint64_t kept = 7;
    // A const lvalue is copied in and keeps its declared type, uint64_t.
    metadata.emplace("c", kept);
    EXPECT_EQ(metadata.check_type("c"), typeid(uint64_t));
    EXPECT_THAT(key_names(metadata), ElementsAre("a", "b", "c"));
}

TEST(Metadata, KeysAreOrderedByUnsignedBytes) {
    v2::Metadata metadata;
    for (const char* key : {"b", "\xff", "ab", "a", "", "B"}) {
        metadata.insert<int32_t>(key, 0);
    }
    // Keys compare byte by byte as unsigned values: the empty key comes first, uppercase "B"
    // before "a", a prefix before its extensions, and the byte 0xff last, where a signed char
    // comparison would put it first.
    EXPECT_THAT(key_names(metadata), ElementsAre("", "B", "a", "ab", "b", "\xff"));
}

TEST(Metadata, MergeOverwritesEqualKeysAndKeepsOthers) {
    v2::Metadata target;
    target.insert("a", std::string("s"));
    target.insert("b", true);
    v2::Metadata source;
    source.insert<int32_t>("a", 1);

    // merge writes every source entry over the target: for "a" the int32 replaces the string, type
    // included, while "b", absent from the source, stays.
    target.merge(source);
    EXPECT_EQ(target.check_type("a"), typeid(int32_t));
    EXPECT_EQ(text_of(target), "{ (a=1), (b=1) }");

    // Merging a map into itself must leave it unchanged.
    target.merge(target);
    EXPECT_EQ(text_of(target), "{ (a=1), (b=1) }");
}

TEST(Metadata, WriteToStreamListsEntriesInKeyOrder) {
    v2::Metadata metadata;
    metadata.insert("b", std::string("x"));
    metadata.insert<int32_t>("a", 1);
    // Entries appear in key order, not insertion order, each as (key=text) with ", " between them.
    EXPECT_EQ(text_of(metadata), "{ (a=1), (b=x) }");
}

TEST(Metadata, EqualityComparesTypesAndValuesWithFloatingTolerance) {
    const float nan_f = std::numeric_limits<float>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* what;
        std::function<void(v2::Metadata&)> left;
        std::function<void(v2::Metadata&)> right;
        bool equal;
    };
    // Floating values compare equal within a gap that does not grow with magnitude in these cases:
    // 5e-7 passes and 2e-6 fails both near 1 and near 100. NaN never equals itself, and two equal
    // infinities are expected to compare unequal as well. Equal numbers held as different types,
    // different keys and different sizes all compare unequal.
    const std::vector<Case> cases = {
            {"float within 5e-7", [](v2::Metadata& m) { m.insert("k", 1.0f); },
             [](v2::Metadata& m) { m.insert("k", 1.0f + 5e-7f); }, true},
            {"float 2e-6 apart", [](v2::Metadata& m) { m.insert("k", 1.0f); },
             [](v2::Metadata& m) { m.insert("k", 1.0f + 2e-6f); }, false},
            {"double within tolerance", [](v2::Metadata& m) { m.insert("k", 100.0); },
             [](v2::Metadata& m) { m.insert("k", 100.0 + 5e-7); }, true},
            {"double outside tolerance", [](v2::Metadata& m) { m.insert("k", 100.0); },
             [](v2::Metadata& m) { m.insert("k", 100.0 + 2e-6); }, false},
            {"NaN", [&](v2::Metadata& m) { m.insert("k", nan_f); }, [&](v2::Metadata& m) { m.insert("k", nan_f); },
             false},
            {"equal infinities", [&](v2::Metadata& m) { m.insert("k", inf); },
             [&](v2::Metadata& m) { m.insert("k", inf); }, false},
            {"int32 and uint32 of one number", [](v2::Metadata& m) { m.insert<int32_t>("k", 5); },
             [](v2::Metadata& m) { m.insert<uint32_t>("k", 5); }, false},
            {"equal texts", [](v2::Metadata& m) { m.insert("k", "abc"); },
             [](v2::Metadata& m) { m.insert("k", "abc"); }, true},
            {"texts differing in length", [](v2::Metadata& m) { m.insert("k", "abc"); },
             [](v2::Metadata& m) { m.insert("k", "ab"); }, false},
            {"different keys", [](v2::Metadata& m) { m.insert("k", true); },
             [](v2::Metadata& m) { m.insert("j", true); }, false},
            {"different sizes", [](v2::Metadata& m) { m.insert("k", true); },
             [](v2::Metadata& m) {
                 m.insert("k", true);
                 m.insert("l", true);
             },
             false},
    };
    for (const auto& c : cases) {
        v2::Metadata left;
        v2::Metadata right;
        c.left(left);
        c.right(right);
        EXPECT_EQ(left == right, c.equal) << c.what;
        // Checking both orders requires == to be symmetric, including for the key and size
        // mismatches.
        EXPECT_EQ(right == left, c.equal) << c.what;
    }
}

TEST(Metadata, RemoveErasesAndThrowsForAbsentKeyWithoutChange) {
    v2::Metadata metadata;
    metadata.insert("a", true);
    metadata.insert("b", true);
    metadata.remove("a");
    EXPECT_THAT(key_names(metadata), ElementsAre("b"));
    // Removing an absent key throws the same message as get_as_string and leaves the remaining
    // entries as they were.
    EXPECT_THAT([&] { metadata.remove("x"); }, ThrowsMessage<std::out_of_range>(StrEq("Key 'x' not found.")));
    EXPECT_THAT(key_names(metadata), ElementsAre("b"));
}

class MetadataSchemaTest : public testing::Test {
protected:
    // The four entries cover each outcome: two match the schema, one has a schema key with another
    // type, and one has a key outside the schema.
    void SetUp() override {
        source.insert("read_id", std::string("r1"));
        source.insert<uint64_t>("duration", 10);
        source.insert<int64_t>("start_time", 3);  // wrong type for the schema
        source.insert("extra", true);             // not in the schema
    }

    const v2::MetadataSchema schema = {
            {"read_id", typeid(std::string)}, {"duration", typeid(uint64_t)}, {"start_time", typeid(uint64_t)}};
    v2::Metadata source;
};

TEST_F(MetadataSchemaTest, ValidateReportsOffendingEntriesAndRemovesThemOnRequest) {
    const v2::MetadataSchema expected = {{"extra", typeid(bool)}, {"start_time", typeid(int64_t)}};

    // validate returns the offending entries with the types they actually hold, so start_time is
    // reported as int64_t; with false it leaves the map unchanged.
    EXPECT_EQ(source.validate(schema, false), expected);
    EXPECT_EQ(source.size(), 4u);

    // With true the same entries are reported and then removed.
    EXPECT_EQ(source.validate(schema, true), expected);
    EXPECT_THAT(key_names(source), ElementsAre("duration", "read_id"));

    // An empty schema passed to validate flags every entry, here the two that remain. The schema
    // constructor instead treats an empty schema as keeping everything.
    EXPECT_EQ(source.validate({}, false).size(), 2u);
}

TEST_F(MetadataSchemaTest, SchemaConstructorKeepsMatchingEntriesOnly) {
    // The constructor takes the source by move, keeps only entries matching the schema in both key
    // and type, and leaves the source empty.
    v2::Metadata filtered(std::move(source), schema);
    EXPECT_THAT(key_names(filtered), ElementsAre("duration", "read_id"));
    EXPECT_TRUE(source.empty());
}

TEST_F(MetadataSchemaTest, SchemaConstructorWithEmptySchemaKeepsEverything) {
    v2::Metadata kept(std::move(source), {});
    EXPECT_EQ(kept.size(), 4u);
}

TEST(Metadata, CopiesAreDeepAndMovesTransferEntries) {
    v2::Metadata original;
    original.insert("text", std::string("abc"));
    original.insert<int32_t>("n", 1);
    std::string* stored = nullptr;
    // The address taken here identifies the stored string, so the move below can be shown to carry
    // the entry itself.
    ASSERT_TRUE(original.extract("text", stored));

    // Changing the copy must not reach the original, so copying duplicates the entries.
    v2::Metadata copy(original);
    copy.insert<int32_t>("n", 2);
    EXPECT_EQ(original.get_as_string("n"), "1");

    v2::Metadata moved(std::move(original));
    EXPECT_TRUE(original.empty());
    original.insert("usable", true);  // a moved-from map is fully usable
    EXPECT_EQ(original.size(), 1u);
    std::string* after_move = nullptr;
    ASSERT_TRUE(moved.extract("text", after_move));
    EXPECT_EQ(after_move, stored);  // the entry moved with its map, it was not copied

    v2::Metadata target;
    target.insert("old", true);
    // Move assignment drops the target's own "old" entry, takes the source's entries and empties
    // the source.
    target = std::move(moved);
    EXPECT_THAT(key_names(target), ElementsAre("n", "text"));
    EXPECT_TRUE(moved.empty());

    // Copy assignment over a populated map yields a map equal to its source.
    target = copy;
    EXPECT_EQ(target.get_as_string("n"), "2");
    EXPECT_TRUE(target == copy);
}

TEST(Metadata, TypedKeyGetReturnsWritableReferenceAndThrowsForAbsentOrOtherType) {
    v2::Metadata metadata;
    // read_data::duration names the key "duration". The typed get throws the same not-found
    // message when the key is absent and when it holds another type, here int64_t.
    EXPECT_THAT([&] { metadata.get<v2::read_data::duration>(); },
                ThrowsMessage<std::out_of_range>(StrEq("Key 'duration' not found.")));

    metadata.insert<int64_t>("duration", 5);
    EXPECT_THAT([&] { metadata.get<v2::read_data::duration>(); },
                ThrowsMessage<std::out_of_range>(StrEq("Key 'duration' not found.")));

    metadata.insert<uint64_t>("duration", 5);
    // The typed get returns a reference into the map, so assigning 6 replaces the stored value.
    metadata.get<v2::read_data::duration>() = 6;
    EXPECT_EQ(metadata.get_as_string("duration"), "6");

    // The literal is stored as std::string, the type read_data::read_id reads.
    metadata.insert("read_id", "r1");
    EXPECT_EQ(metadata.get<v2::read_data::read_id>(), "r1");
}
