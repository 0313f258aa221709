// Packing reads into ReadBlockData tables, decoded again through the
// generated accessors of a verified message.

#include "ipc_tools/read_block_builder.h"

#include <cstdint>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "builder_test_support.h"
#include "common/contract.h"
#include "ipc_tools/message.h"
#include "ipc_tools/protocol_version.h"
#include "testing/reads.h"

namespace {

using common::contract::ContractViolation;
using common::contract::ContractViolationPolicy;
using interfaces::ReadHolder;
using ipc_test::continue_after_violation;
using ipc_test::ContractPolicy;
using ipc_test::stores;
using ipc_tools::append_read_block_data;
using ipc_tools::Message;
using ipc_tools::MessageType;
using testkit::engine_read;
using testkit::ramp;
using Block = zorvan_ipc::ReadBlockData;

// A read-block message holding the one block built for the arguments.
Message block_message(const ReadHolder& read, uint64_t count, uint64_t block_index, uint64_t block_count,
                      uint64_t offset) {
    // Sets the starting size: two bytes per int16 sample plus a fixed allowance for the other
    // fields, so 244 bytes for a count of 4. FlatBufferBuilder grows past this as needed, so the
    // figure only sets the first allocation.
    flatbuffers::FlatBufferBuilder builder(2 * count + 236);
    // The block has to be appended before CreateMessageData refers to it, since a flatbuffers
    // table is finished only after the tables it points to.
    const auto block = append_read_block_data(builder, read, count, block_index, block_count, offset);
    builder.Finish(zorvan_ipc::CreateMessageData(builder, &ipc_tools::current_version(), 0,
                                                 zorvan_ipc::Content::ReadBlockData, block.Union()),
                   zorvan_ipc::MessageDataIdentifier());
    return Message(builder);
}

// Throws rather than returning null, so a message whose content is not ReadBlockData ends the test
// with a readable error instead of a null dereference.
const Block& block_of(const Message& message) {
    const Block* block = message.get_message_data()->content_as_ReadBlockData();
    if (block == nullptr) {
        throw std::logic_error("message holds no read block");
    }
    return *block;
}

// Absent raw data decodes as an empty vector, so tests compare samples without a null check. A
// stored but empty vector gives the same result, which is why the empty-range case also checks
// VT_RAW_DATA.
std::vector<int16_t> samples_of(const Block& block) {
    return block.raw_data() ? std::vector<int16_t>(block.raw_data()->begin(), block.raw_data()->end())
                            : std::vector<int16_t>{};
}

// Every optional metadata key gets a non-zero value, so each field the builder can fill is stored
// and checked, alongside the values engine_read supplies.
TEST(ReadBlockBuilder, CarriesEveryFieldOfAFullyDescribedRead) {
    ReadHolder read = engine_read(77, ramp(10));
    read.sub_tag = 3;
    auto& metadata = read.metadata;
    metadata.insert("start_time", uint64_t{123456789012});
    metadata.insert("num_dravik_events", uint64_t{42});
    metadata.insert("sequencing_kit", "SQK-1");
    metadata.insert("flow_cell_product_code", "FLO-2");
    metadata.insert("channel", int32_t{-5});
    metadata.insert("mux", uint32_t{4});
    metadata.insert("run_id", "run-9");
    metadata.insert("scaling_override", true);
    metadata.insert("scaling_override_median", 81.5f);
    metadata.insert("scaling_override_med_abs_dev", 9.25f);

    // A count of 4 at offset 6 of ramp(10) selects samples 6 to 9. Block index 1 makes the message
    // PASS_NEXT_RAW_BLOCK, while index 0 in the next test gives PASS_FIRST_RAW_BLOCK.
    const Message message = block_message(read, 4, 1, 3, 6);
    EXPECT_EQ(message.get_type(), MessageType::PASS_NEXT_RAW_BLOCK);
    const Block& block = block_of(message);
    EXPECT_EQ(block.type(), zorvan_ipc::ReadBlockType::PASS_NEXT_RAW_BLOCK);
    EXPECT_EQ(block.read_tag(), 77u);
    EXPECT_EQ(block.block_index(), 1u);
    EXPECT_EQ(block.block_count(), 3u);
    // The duration is the whole read's length of 10, not the four samples carried in this block.
    EXPECT_EQ(block.duration(), 10u);
    EXPECT_FLOAT_EQ(block.daq_offset(), -12.5f);
    EXPECT_FLOAT_EQ(block.daq_scaling(), 0.25f);
    EXPECT_EQ(block.read_id()->str(), "read-77");
    EXPECT_EQ(samples_of(block), (std::vector<int16_t>{6, 7, 8, 9}));
    EXPECT_EQ(block.sub_tag(), 3u);
    EXPECT_EQ(block.strand_id()->str(), "strand-77");
    EXPECT_EQ(block.start_time(), 123456789012u);
    EXPECT_EQ(block.num_dravik_events(), 42u);
    EXPECT_FLOAT_EQ(block.sampling_rate(), 4000.0f);
    EXPECT_EQ(block.sequencing_kit()->str(), "SQK-1");
    EXPECT_EQ(block.flow_cell_product_code()->str(), "FLO-2");
    ASSERT_NE(block.duplex_pairing(), nullptr);
    EXPECT_EQ(block.duplex_pairing()->channel(), -5);
    EXPECT_EQ(block.duplex_pairing()->mux(), 4u);
    EXPECT_EQ(block.duplex_pairing()->run_id()->str(), "run-9");
    ASSERT_NE(block.scaling_override(), nullptr);
    EXPECT_FLOAT_EQ(block.scaling_override()->median(), 81.5f);
    EXPECT_FLOAT_EQ(block.scaling_override()->med_abs_dev(), 9.25f);
    // The builder never writes these four fields for this read, even though it sets every other
    // key.
    for (const auto server_only :
         {Block::VT_CALLED_BLOCK, Block::VT_DUPLEX_STRAND_1, Block::VT_DUPLEX_STRAND_2, Block::VT_IS_DUPLEX_PARENT}) {
        EXPECT_FALSE(stores(block, server_only)) << server_only;
    }
}

// Uses tag 0, block index 0, a zero start time and empty ids. Scalars equal to their zero default
// are not written, so the reader gets the defaults back, including for the block type.
TEST(ReadBlockBuilder, FirstBlockOfAPlainReadLeavesZerosAndOptionalFieldsOut) {
    ReadHolder read = engine_read(0, ramp(5));
    read.metadata.insert("read_id", "");
    read.metadata.insert("strand_id", "");
    read.metadata.insert("start_time", uint64_t{0});
    const Message message = block_message(read, 5, 0, 1, 0);
    EXPECT_EQ(message.get_type(), MessageType::PASS_FIRST_RAW_BLOCK);
    const Block& block = block_of(message);
    // Each listed field must be missing from the table, not just read back as zero.
    for (const auto absent : {Block::VT_TYPE, Block::VT_READ_TAG, Block::VT_BLOCK_INDEX, Block::VT_SUB_TAG,
                              Block::VT_START_TIME, Block::VT_NUM_DRAVIK_EVENTS, Block::VT_SEQUENCING_KIT,
                              Block::VT_FLOW_CELL_PRODUCT_CODE, Block::VT_DUPLEX_PAIRING, Block::VT_SCALING_OVERRIDE}) {
        EXPECT_FALSE(stores(block, absent)) << absent;
    }
    // A block count of 1 is not the default, so it is written.
    EXPECT_TRUE(stores(block, Block::VT_BLOCK_COUNT));
    // Strings are stored by offset, not as defaults, so the empty ids are still written.
    ASSERT_TRUE(stores(block, Block::VT_READ_ID)) << "read id is stored also when empty";
    ASSERT_TRUE(stores(block, Block::VT_STRAND_ID)) << "strand id is stored also when empty";
    EXPECT_EQ(block.read_id()->str(), "");
    EXPECT_EQ(samples_of(block), ramp(5));
}

// Both tags at the 32-bit maximum still fit exactly. The duration is packed as its low 32 bits, so
// 2^32 becomes 0 and, being zero, is left out.
TEST(ReadBlockBuilder, WideValuesTravelAsTheirLow32Bits) {
    ReadHolder read = engine_read(std::numeric_limits<uint32_t>::max(), ramp(3));
    read.sub_tag = std::numeric_limits<uint32_t>::max();
    read.metadata.insert("duration", uint64_t{1} << 32);
    const Message message = block_message(read, 3, 0, 1, 0);
    const Block& block = block_of(message);
    EXPECT_EQ(block.read_tag(), std::numeric_limits<uint32_t>::max());
    EXPECT_EQ(block.sub_tag(), std::numeric_limits<uint32_t>::max());
    EXPECT_FALSE(stores(block, Block::VT_DURATION)) << "a duration of 2^32 is sent as 0";
}

// Tags are checked instead of truncated: a read tag of 2^32 + 5 and a sub tag of 2^32 each raise
// ContractViolation.
TEST(ReadBlockBuilder, TagsBeyond32BitsAreAContractViolation) {
    const ContractPolicy policy(ContractViolationPolicy::throw_exception);
    ReadHolder wide_tag = engine_read((uint64_t{1} << 32) + 5, ramp(3));
    EXPECT_THROW(block_message(wide_tag, 3, 0, 1, 0), ContractViolation);

    ReadHolder wide_sub_tag = engine_read(5, ramp(3));
    wide_sub_tag.sub_tag = uint64_t{1} << 32;
    EXPECT_THROW(block_message(wide_sub_tag, 3, 0, 1, 0), ContractViolation);
}

TEST(ReadBlockBuilder, SampleRangeMustLieWithinTheRawData) {
    const ReadHolder read = engine_read(1, ramp(10));
    {
        const ContractPolicy policy(ContractViolationPolicy::throw_exception);
        EXPECT_THROW(block_message(read, 3, 0, 1, 8), ContractViolation);
        EXPECT_THROW(block_message(read, 1, 0, 1, 11), ContractViolation);
        EXPECT_THROW(block_message(read, std::numeric_limits<uint64_t>::max(), 0, 1, 2), ContractViolation);
    }
    // Two samples from offset 8 reach exactly the end. Offset 10 with count 0 is allowed and still
    // writes a raw data vector, empty.
    EXPECT_EQ(samples_of(block_of(block_message(read, 2, 0, 1, 8))), (std::vector<int16_t>{8, 9}));
    const Message empty = block_message(read, 0, 0, 1, 10);
    ASSERT_TRUE(stores(block_of(empty), Block::VT_RAW_DATA));
    EXPECT_EQ(block_of(empty).raw_data()->size(), 0u);

    // With the violation not thrown, the builder carries on and clamps the range: 3 from offset 8
    // copies only 8 and 9, and offset 20 copies nothing.
    const ContractPolicy policy(continue_after_violation);
    EXPECT_EQ(samples_of(block_of(block_message(read, 3, 0, 1, 8))), (std::vector<int16_t>{8, 9}))
            << "never copies more samples than the data set holds";
    EXPECT_TRUE(samples_of(block_of(block_message(read, 5, 0, 1, 20))).empty());
}

using ReadChange = std::function<void(ReadHolder&)>;

// A read of four samples with every required key, changed by @p change.
ReadHolder changed_read(const ReadChange& change) {
    // Each case starts from a fresh read holding every required key, so only the change under test
    // differs.
    ReadHolder read = engine_read(9, ramp(4));
    change(read);
    return read;
}

// error is compared with what() of whatever the build throws.
struct ErrorCase {
    const char* name;
    ReadChange change;
    const char* error;
};

// check receives the decoded block of the message built from the changed read.
struct FieldCase {
    const char* name;
    ReadChange change;
    std::function<void(const Block&)> check;
};

// Removes each named key from the read's metadata.
void remove_keys(ReadHolder& read, std::initializer_list<const char*> keys) {
    for (const char* key : keys) {
        read.metadata.remove(key);
    }
}

// Most cases break several keys at once, and the expected text names the one read first, so the
// cases pin the lookup order. Raw data comes before any metadata. Sequencing kit comes before
// sampling rate and duration. run_id comes before mux and channel, and mux before sampling rate.
// Then come sampling rate before duration, strand id before read id, read id before daq scaling,
// and daq offset before duration. A key of the wrong type is reported as not found, exactly like a
// missing one.
TEST(ReadBlockBuilder, ReportsTheFirstFailureInBuilderOrder) {
    const ErrorCase cases[] = {
            {"no raw data, no metadata",
             [](ReadHolder& r) {
                 // With no datasets, the raw-data lookup throws std::out_of_range before any
                 // metadata is touched.
                 r.datasets.clear();
                 r.metadata.clear();
             },
             "map::at"},
            {"raw data not int16",
             [](ReadHolder& r) {
                 // Raw data of int32 fails on its type even though every metadata key is gone too.
                 r.datasets[dataset::raw_data].own(std::vector<int32_t>{1, 2, 3, 4});
                 r.metadata.clear();
             },
             "Invalid array type requested."},
            {"sequencing kit mistyped before everything else",
             [](ReadHolder& r) {
                 // mux is not read here because run_id is absent, so only the sequencing kit can
                 // fail before the missing sampling rate.
                 r.metadata.insert("sequencing_kit", int32_t{3});
                 r.metadata.insert("mux", int32_t{1});
                 remove_keys(r, {"sampling_rate", "duration"});
             },
             "Key 'sequencing_kit' not found."},
            {"flow cell product code mistyped",
             [](ReadHolder& r) { r.metadata.insert("flow_cell_product_code", uint32_t{3}); },
             "Key 'flow_cell_product_code' not found."},
            {"duplex keys before the sampling rate",
             [](ReadHolder& r) {
                 // channel and run_id are correct here, so mux stored as int32 is what fails,
                 // ahead of the missing sampling rate.
                 r.metadata.insert("channel", int32_t{1});
                 r.metadata.insert("mux", int32_t{2});
                 r.metadata.insert("run_id", "run");
                 remove_keys(r, {"sampling_rate"});
             },
             "Key 'mux' not found."},
            {"run id is read before mux and channel",
             [](ReadHolder& r) {
                 // All three duplex keys are mistyped, and run_id is the one reported.
                 r.metadata.insert("channel", 1.0);
                 r.metadata.insert("mux", int32_t{2});
                 r.metadata.insert("run_id", int32_t{3});
             },
             "Key 'run_id' not found."},
            {"channel stored unsigned",
             [](ReadHolder& r) {
                 // mux is correct as uint32, so only the unsigned channel fails.
                 r.metadata.insert("channel", uint32_t{1});
                 r.metadata.insert("mux", uint32_t{2});
                 r.metadata.insert("run_id", "run");
             },
             "Key 'channel' not found."},
            {"sampling rate and duration missing",
             [](ReadHolder& r) {
                 // Both keys are gone, and sampling rate is reported, so it is read before
                 // duration.
                 remove_keys(r, {"sampling_rate", "duration"});
             },
             "Key 'sampling_rate' not found."},
            {"sampling rate as double", [](ReadHolder& r) { r.metadata.insert("sampling_rate", 4000.0); },
             "Key 'sampling_rate' not found."},
            {"strand id before read id",
             [](ReadHolder& r) {
                 remove_keys(r, {"strand_id", "read_id"});
             },
             "Key 'strand_id' not found."},
            {"read id before the scaling",
             [](ReadHolder& r) {
                 remove_keys(r, {"read_id", "daq_scaling"});
             },
             "Key 'read_id' not found."},
            {"daq scaling as double", [](ReadHolder& r) { r.metadata.insert("daq_scaling", 0.25); },
             "Key 'daq_scaling' not found."},
            {"daq offset before duration",
             [](ReadHolder& r) {
                 remove_keys(r, {"daq_offset", "duration"});
             },
             "Key 'daq_offset' not found."},
            {"duration stored as uint32", [](ReadHolder& r) { r.metadata.insert("duration", uint32_t{4}); },
             "Key 'duration' not found."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ReadHolder read = changed_read(c.change);
        // Any std::exception is caught, so the standard out_of_range and the metadata errors are
        // compared alike. A build that succeeds is itself a failure.
        try {
            block_message(read, 4, 0, 1, 0);
            ADD_FAILURE() << "built, expected " << c.error;
        } catch (const std::exception& error) {
            EXPECT_STREQ(error.what(), c.error);
        }
    }
}

// Optional keys of an unexpected type are skipped or fall back to defaults rather than throwing,
// unlike the required keys above.
TEST(ReadBlockBuilder, OptionalKeysAndTheirFallbacks) {
    const FieldCase cases[] = {
            {"dravik events as uint32 and start time as int64",
             [](ReadHolder& r) {
                 // Both fields were stored as uint64 in the first test. These other integer types
                 // are not picked up, so both fields are left out.
                 r.metadata.insert("num_dravik_events", uint32_t{42});
                 r.metadata.insert("start_time", int64_t{5});
             },
             [](const Block& b) {
                 EXPECT_FALSE(stores(b, Block::VT_NUM_DRAVIK_EVENTS));
                 EXPECT_FALSE(stores(b, Block::VT_START_TIME));
             }},
            {"channel and mux without run id",
             [](ReadHolder& r) {
                 // The pairing table hangs on run_id: without it there is no table, even with
                 // channel and mux present.
                 r.metadata.insert("channel", int32_t{1});
                 r.metadata.insert("mux", int32_t{2});  // mistyped, but never read
             },
             [](const Block& b) { EXPECT_EQ(b.duplex_pairing(), nullptr); }},
            {"zero duplex values are left out of the pairing table",
             [](ReadHolder& r) {
                 // All three keys present but zero or empty give a pairing table whose zero
                 // scalars are left out as defaults. The empty run_id string is still stored.
                 r.metadata.insert("channel", int32_t{0});
                 r.metadata.insert("mux", uint32_t{0});
                 r.metadata.insert("run_id", "");
             },
             [](const Block& b) {
                 ASSERT_NE(b.duplex_pairing(), nullptr);
                 EXPECT_FALSE(stores(*b.duplex_pairing(), zorvan_ipc::DuplexPairingData::VT_CHANNEL));
                 EXPECT_FALSE(stores(*b.duplex_pairing(), zorvan_ipc::DuplexPairingData::VT_MUX));
                 EXPECT_EQ(b.duplex_pairing()->run_id()->str(), "");
             }},
            {"scaling override false",
             [](ReadHolder& r) {
                 // A false flag means no override table even though a median is present.
                 r.metadata.insert("scaling_override", false);
                 r.metadata.insert("scaling_override_median", 1.0f);
             },
             [](const Block& b) { EXPECT_EQ(b.scaling_override(), nullptr); }},
            {"scaling override stored as an integer",
             [](ReadHolder& r) { r.metadata.insert("scaling_override", int32_t{1}); },
             [](const Block& b) { EXPECT_EQ(b.scaling_override(), nullptr); }},
            {"scaling override without values", [](ReadHolder& r) { r.metadata.insert("scaling_override", true); },
             [](const Block& b) {
                 ASSERT_NE(b.scaling_override(), nullptr);
                 EXPECT_FALSE(stores(*b.scaling_override(), zorvan_ipc::ScalingOverrideData::VT_MEDIAN));
                 EXPECT_FALSE(stores(*b.scaling_override(), zorvan_ipc::ScalingOverrideData::VT_MED_ABS_DEV));
             }},
            {"mistyped scaling override values fall back to zero",
             [](ReadHolder& r) {
                 r.metadata.insert("scaling_override", true);
                 // A double median is not read, so it falls back to zero and is left out, while
                 // the float med_abs_dev is kept.
                 r.metadata.insert("scaling_override_median", 80.0);
                 r.metadata.insert("scaling_override_med_abs_dev", 7.5f);
             },
             [](const Block& b) {
                 ASSERT_NE(b.scaling_override(), nullptr);
                 EXPECT_FALSE(stores(*b.scaling_override(), zorvan_ipc::ScalingOverrideData::VT_MEDIAN));
                 EXPECT_FLOAT_EQ(b.scaling_override()->med_abs_dev(), 7.5f);
             }},
            {"zero daq offset and sampling rate are left out",
             [](ReadHolder& r) {
                 // Zero floats count as defaults and are not written, like zero integers.
                 r.metadata.insert("daq_offset", 0.0f);
                 r.metadata.insert("sampling_rate", 0.0f);
             },
             [](const Block& b) {
                 EXPECT_FALSE(stores(b, Block::VT_DAQ_OFFSET));
                 EXPECT_FALSE(stores(b, Block::VT_SAMPLING_RATE));
             }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.check(block_of(block_message(changed_read(c.change), 4, 0, 1, 0)));
    }
}

// Two blocks appended to one builder become the children of a ReadBatchData, and the message
// reports its type as PASS_READ_BATCH.
TEST(ReadBlockBuilder, SeveralBlocksShareOneBuilderAsABatch) {
    const ReadHolder first = engine_read(1, ramp(3));
    const ReadHolder second = engine_read(2, ramp(5));
    flatbuffers::FlatBufferBuilder builder;
    std::vector<flatbuffers::Offset<Block>> blocks;
    for (const ReadHolder* read : {&first, &second}) {
        // engine_read's duration is the sample count, 3 and 5, so each block carries its read's
        // samples from offset 0 as a single block.
        const uint64_t duration = read->metadata.get<vorn::data_wrappers::v2::read_data::duration>();
        blocks.push_back(append_read_block_data(builder, *read, duration, 0, 1, 0));
    }
    // The vector of block offsets can be created only after both blocks are finished, and it must
    // exist before the batch table that refers to it.
    const auto batch = zorvan_ipc::CreateReadBatchData(builder, zorvan_ipc::ReadBatchType::PASS_READ_BATCH,
                                                       builder.CreateVector(blocks));
    builder.Finish(zorvan_ipc::CreateMessageData(builder, &ipc_tools::current_version(), 0,
                                                 zorvan_ipc::Content::ReadBatchData, batch.Union()),
                   zorvan_ipc::MessageDataIdentifier());
    const Message message(builder);
    ASSERT_EQ(message.get_type(), MessageType::PASS_READ_BATCH);
    const auto* decoded = message.get_message_data()->content_as_ReadBatchData()->blocks();
    ASSERT_EQ(decoded->size(), 2u);
    EXPECT_EQ(decoded->Get(0)->read_id()->str(), "read-1");
    EXPECT_EQ(samples_of(*decoded->Get(0)), ramp(3));
    EXPECT_EQ(decoded->Get(1)->read_id()->str(), "read-2");
    EXPECT_EQ(samples_of(*decoded->Get(1)), ramp(5));
}

}  // namespace
