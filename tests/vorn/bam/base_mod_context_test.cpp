/*
 * Tests BaseModContext, which keeps one optional motif for each canonical base A, C, G, T. decode
 * reads four colon-separated parts in that order: "_" clears a base, and "X" marks the modified
 * base inside a motif. encode writes the same form back. set_context installs one motif directly,
 * get_sequence_mask marks motif hits in a sequence, and update_mask marks threshold hits for bases
 * that have no motif.
 */
#include "vorn/bam/base_mod_context.h"

#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using vorn::bam::BaseModContext;
using vorn::data_wrappers::v2::VecView;
using Mask = std::vector<int32_t>;

TEST(BaseModContext, DecodesMotifsAndEncodesThemBack) {
    const std::string texts[] = {"_:XG:_:_", "_:_:_:_", "XCG:GX:_:AXN", "X:_:_:X"};
    for (const auto& text : texts) {
        BaseModContext context;
        ASSERT_TRUE(context.decode(text)) << text;
        EXPECT_EQ(context.encode(), text);
    }
    BaseModContext context;
    // The X sits at index 0 of "XCG" and index 1 of "GX", and these become the offsets. The X is
    // replaced by the base that the part's position stands for.
    ASSERT_TRUE(context.decode("XCG:GX:_:_"));
    EXPECT_EQ(context.motif('A'), "ACG");
    EXPECT_EQ(context.motif_offset('A'), 0u);
    EXPECT_EQ(context.motif('C'), "GC");
    EXPECT_EQ(context.motif_offset('C'), 1u);
    EXPECT_EQ(context.motif('G'), "");
    // A later "_" clears what an earlier decode set.
    ASSERT_TRUE(context.decode("_:_:_:_"));
    EXPECT_EQ(context.motif('A'), "");
    EXPECT_EQ(context.get_sequence_mask("ACGGC"), (Mask{0, 0, 0, 0, 0}));
}

TEST(BaseModContext, RefusesMalformedContextTexts) {
    BaseModContext context;
    ASSERT_TRUE(context.decode("_:XG:_:_"));
    // Not four parts: nothing changes.
    for (const std::string text : {"", "_:XG:_", "_:XG:_:_:_", "XA"}) {
        EXPECT_FALSE(context.decode(text)) << text;
        EXPECT_EQ(context.encode(), "_:XG:_:_") << text;
    }
    // A part without "X" stops decoding; the bases before it are already taken.
    EXPECT_FALSE(context.decode("XA:CG:_:_"));
    EXPECT_EQ(context.motif('A'), "AA");
    EXPECT_EQ(context.motif('C'), "CG");

    // A U, a lowercase letter or a second X throws std::out_of_range with the library's own lookup
    // text, instead of making decode return false.
    for (const std::string text : {"_:XU:_:_", "_:Xg:_:_", "_:XX:_:_"}) {
        try {
            context.decode(text);
            ADD_FAILURE() << "accepted " << text;
        } catch (const std::out_of_range& e) {
            EXPECT_STREQ(e.what(), "_Map_base::at") << text;
        }
    }
}

TEST(BaseModContext, LooksUpOnlyCanonicalBases) {
    // Even a default-constructed context throws for any base outside A, C, G and T.
    const BaseModContext context;
    EXPECT_THROW(context.motif('U'), std::out_of_range);
    EXPECT_THROW(context.motif_offset('N'), std::out_of_range);
}

TEST(BaseModContext, SetContextTakesTheBaseAtTheOffset) {
    BaseModContext context;
    // The offset picks C out of "GCA", so the motif is filed under C, and encode puts the X at
    // index 1.
    context.set_context("GCA", 1);
    EXPECT_EQ(context.motif('C'), "GCA");
    EXPECT_EQ(context.motif_offset('C'), 1u);
    EXPECT_EQ(context.encode(), "_:GXA:_:_");
    context.set_context("A", 0);  // a single letter is no motif
    EXPECT_EQ(context.motif('A'), "");

    try {
        // The letter at offset 0 is N, which is not a canonical base, so the call throws
        // runtime_error naming the motif.
        context.set_context("NG", 0);
        ADD_FAILURE();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Invalid motif string 'NG'.");
    }
    try {
        // Offset 2 is past the end of "CG", so the letter lookup throws from std::string::at.
        context.set_context("CG", 2);
        ADD_FAILURE();
    } catch (const std::out_of_range& e) {
        EXPECT_STREQ(e.what(), "basic_string::at: __n (which is 2) >= this->size() (which is 2)");
    }
    EXPECT_THROW(context.set_context("CU", 0), std::out_of_range);
    EXPECT_EQ(context.motif('C'), "GCA");
}

TEST(BaseModContext, SequenceMaskMarksEveryMotifHitOfEveryBase) {
    BaseModContext context;
    ASSERT_TRUE(context.decode("_:XG:_:XA"));
    // CG hits start at 0 and 2, and TA starts at 4. Each hit marks its start plus the offset,
    // which is 0 here.
    EXPECT_EQ(context.get_sequence_mask("CGCGTAC"), (Mask{1, 0, 1, 0, 1, 0, 0}));
    EXPECT_EQ(context.get_sequence_mask(""), Mask{});
}

TEST(BaseModContext, UpdateMaskMarksMotiflessBasesReachingTheThreshold) {
    BaseModContext context;
    ASSERT_TRUE(context.decode("_:_:_:XA"));
    const std::string sequence = "CATC";
    const std::vector<std::string> tokens = {"C", "m", "T", "x"};
    // Position-major: channel i of position j is element j * 4 + i.
    const std::vector<uint8_t> probabilities = {0, 100, 0, 0,    // C
                                                0, 200, 0, 200,  // A
                                                0, 0,   0, 255,  // T: has a motif, bytes ignored
                                                0, 99,  0, 0};   // C
    const VecView<const uint8_t> view(probabilities.data(), probabilities.size(), 1);
    Mask mask(sequence.size(), 0);
    // Position 0 is a C whose m byte of 100 equals the threshold, so it is marked. Position 3 has
    // 99 and falls short. Position 1 is an A, and the tokens give A no channel, so its 200s count
    // for nothing.
    context.update_mask(mask, sequence, tokens, view, 100);
    EXPECT_EQ(mask, (Mask{1, 0, 0, 0}));

    // A three-letter sequence checked against a four-entry mask and sixteen bytes is refused with
    // std::invalid_argument.
    EXPECT_THROW(context.update_mask(mask, "CAT", tokens, view, 100), std::invalid_argument);
    const std::vector<std::string> code_first = {"m", "C", "G", "T"};
    // A code listed before any canonical base has no base to belong to, and the call throws
    // std::out_of_range.
    EXPECT_THROW(context.update_mask(mask, sequence, code_first, view, 100), std::out_of_range);
}

}  // namespace
