// Unpacking a called read into its in-flight record: the metadata keys and
// data sets written, sub-read records, the checks of what the server sent,
// and the fetching of a read's later blocks (from a scripted adapter).

#include "trellan/called_read_unpacking.h"

#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "interfaces/read_alignment.h"
#include "ipc_tools/fbbuilder_read_helper.h"
#include "recording_trace.h"
#include "testing/called_blocks.h"
#include "testing/data_sets.h"
#include "testing/reads.h"
#include "testing/scripted_adapter.h"
#include "trellan/called_block_fetch.h"

namespace {

namespace v2 = vorn::data_wrappers::v2;
using interfaces::ReadAlignmentHelper;
using interfaces::ReadHolder;
using ipc_tools::MessageType;
using testkit::AlignmentRowSpec;
using testkit::BaseModSpec;
using testkit::CalledBlockSpec;
using testkit::owned_data_set;
using trellan::CalledRead;
using trellan::ConnectionError;
using trellan::ErrorState;
using trellan::ReadBuffer;
using unpacking_test::RecordingTrace;
using Lines = std::vector<std::pair<std::string, std::string>>;

// The name under which the unpacking records its trace lines. Each expected line pairs this name
// with "[code] message".
const std::string trace_name = "process_read_message";

// Assertion helper. metadata.extract sets @p value only when @p key exists with type T, so a key
// stored with a different type fails just as an absent key does. The failure message names the key
// and, on a mismatch, both values.
template <typename T>
::testing::AssertionResult holds(const v2::Metadata& metadata, const std::string& key, const T& expected) {
    T* value = nullptr;
    if (!metadata.extract(key, value)) {
        return ::testing::AssertionFailure() << "\"" << key << "\" is absent or of another type";
    }
    if (!(*value == expected)) {
        return ::testing::AssertionFailure() << "\"" << key << "\" is " << *value << ", expected " << expected;
    }
    return ::testing::AssertionSuccess();
}

// at() throws when the read has no such data set. The data set must be an owned string.
std::string text_of(const ReadHolder& read, dataset id) {
    const v2::DataSetData& data_set = read.datasets.at(id);
    EXPECT_EQ(data_set.type, v2::DataSetType::owned_string);
    return *data_set.text;
}

// Copies the data set's count elements as bytes. Use it only for data sets of one-byte elements.
std::vector<uint8_t> bytes_of(const ReadHolder& read, dataset id) {
    const v2::DataSetData& data_set = read.datasets.at(id);
    const uint8_t* first = data_set.get_array<uint8_t>();
    return std::vector<uint8_t>(first, first + data_set.count);
}

// insert_or_assign replaces a data set the read already holds, so stale data can be planted over
// the read's own.
void add_data_set(ReadHolder& read, dataset id, v2::DataSetData&& data_set) {
    read.datasets.insert_or_assign(id, std::move(data_set));
}

// Read 7 (1000 samples) is in flight in a read buffer, as the read exchange sees it.
class CalledReadUnpacking : public ::testing::Test {
protected:
    // Read 7 gets 1000 ramp samples. With a queue limit of 100, one queued read is always taken.
    void SetUp() override {
        buffer.set_max_input_queue_size(100);
        submit(testkit::engine_read(7, testkit::ramp(1000)));
    }

    void submit(ReadHolder read) {
        // queue_read must take the read. reads_submitted then marks it as sent, and only after
        // that does get_submitted_read_holder(7) find it.
        ASSERT_EQ(buffer.queue_read(read, 0), trellan::QueueReadResult::taken);
        buffer.reads_submitted();
    }

    ReadHolder& read_7() {
        ReadHolder* read = buffer.get_submitted_read_holder(7);
        EXPECT_NE(read, nullptr);
        return *read;
    }

    // The unpacking's steps as the read exchange runs them, with @p later as
    // the later blocks the server returned for the read.
    ReadHolder* unpack(const CalledBlockSpec& spec, const std::vector<CalledBlockSpec>& later = {}) {
        // The first block's message is kept in the fixture rather than in a local, so the block
        // handed to CalledRead outlives this call.
        messages.push_back(testkit::called_block_message(spec));
        // The steps run in the exchange's order: accept the first block, add each later block,
        // check completeness, then write. The first step that fails returns nullptr and leaves its
        // reason in error.
        CalledRead read(context(), testkit::block_of(messages.back()));
        if (!read.accept(error)) {
            return nullptr;
        }
        for (const CalledBlockSpec& block : later) {
            const ipc_tools::Message message = testkit::called_block_message(block);
            // The later block's message is a local that ends with this iteration, so the test
            // relies on add_later_block keeping what it needs from the block.
            if (!read.add_later_block(testkit::block_of(message), error)) {
                return nullptr;
            }
        }
        // write returns the record it filled: read 7's own record, or a sub-read record held by
        // the buffer.
        return read.check_complete(error) ? read.write() : nullptr;
    }

    // The unpacking reaches the read buffer and the trace only through this context.
    trellan::UnpackingContext context() { return {buffer, trace}; }

    ReadBuffer buffer;
    RecordingTrace trace;
    ErrorState error;
    std::vector<ipc_tools::Message> messages;
};

// Barcoding results as the server's builder writes them from these keys.
ReadHolder barcoded_read() {
    // The value types matter: trims, lengths and indexes are int32_t, scores are float, and names
    // are strings. Each key must come back with the same type.
    ReadHolder read;
    auto& metadata = read.metadata;
    metadata.insert("trim_front", int32_t{12});
    metadata.insert("trim_rear", int32_t{-3});
    metadata.insert("barcode_score", 87.5f);
    metadata.insert("barcode_kit", "kit-x");
    metadata.insert("barcode_arrangement", "barcode05");
    metadata.insert("barcode_variant", "var1");
    metadata.insert("barcode_front_score", 90.25f);
    metadata.insert("barcode_front_foundseq_length", int32_t{24});
    metadata.insert("barcode_front_begin_index", int32_t{5});
    metadata.insert("barcode_rear_score", 60.75f);
    metadata.insert("barcode_rear_foundseq_length", int32_t{23});
    metadata.insert("barcode_rear_end_index", int32_t{1900});
    return read;
}

TEST_F(CalledReadUnpacking, CompleteBlockWritesEveryKeyAndDataSet) {
    const ReadHolder barcoded = barcoded_read();
    CalledBlockSpec spec;
    spec.duplex_strand_1 = "strand-a";
    spec.duplex_strand_2 = "strand-b";
    spec.is_duplex_parent = true;
    spec.start_time = 123456789012ULL;
    spec.num_dravik_events = 42;
    spec.mean_qscore = 11.5f;
    spec.median = 80.25f;
    spec.med_abs_dev = 9.5f;
    spec.scaling = testkit::ScalingSpec{1.5f, 2.5f, std::string("v2")};
    spec.moves = std::vector<uint8_t>{1, 0, 1, 1, 0};
    spec.base_mod = BaseModSpec{std::string("A m"), std::string("6mA"), std::string("A"),
                                std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}};
    spec.barcoding = [&](flatbuffers::FlatBufferBuilder& builder) {
        return ipc_tools::append_barcoding_arrangements(builder, barcoded);
    };

    // Apart from the fields set above, the spec keeps its default values: read tag 7, duration
    // 1000, 100 trimmed samples, stride 5, sequence "ACGT".
    ReadHolder* read = unpack(spec);

    // The record written is read 7's own record in the buffer, not a copy.
    ASSERT_EQ(read, &read_7());
    EXPECT_EQ(error.code, ConnectionError::no_error);
    // A successful unpacking writes nothing to the trace.
    EXPECT_TRUE(trace.lines.empty());
    const v2::Metadata& metadata = read->metadata;
    EXPECT_TRUE(holds<std::string>(metadata, "strand_id", "strand-7"));
    EXPECT_TRUE(holds<std::string>(metadata, "duplex_strand_1", "strand-a"));
    EXPECT_TRUE(holds<std::string>(metadata, "duplex_strand_2", "strand-b"));
    EXPECT_TRUE(holds<bool>(metadata, "is_duplex_parent", true));
    EXPECT_TRUE(holds<uint64_t>(metadata, "duration", 1000));
    EXPECT_TRUE(holds<uint64_t>(metadata, "start_time", 123456789012ULL));
    EXPECT_TRUE(holds<uint64_t>(metadata, "num_dravik_events", 42));
    EXPECT_TRUE(holds<std::string>(metadata, "basecall_type", "1D"));
    EXPECT_TRUE(holds<std::string>(metadata, "model_version_id", "model-1"));
    EXPECT_TRUE(holds<std::string>(metadata, "modbase_model_version_id", "modbase-1"));
    EXPECT_TRUE(holds<float>(metadata, "mean_qscore", 11.5f));
    EXPECT_TRUE(holds<uint64_t>(metadata, "model_stride", 5));
    EXPECT_TRUE(holds<float>(metadata, "median", 80.25f));
    EXPECT_TRUE(holds<float>(metadata, "med_abs_dev", 9.5f));
    // The derived counts for the defaults: trimmed_duration = 1000 − 100 = 900, num_events = 1000
    // / 5 = 200, and trimmed_events = 900 / 5 = 180.
    EXPECT_TRUE(holds<uint64_t>(metadata, "trimmed_samples", 100));
    EXPECT_TRUE(holds<uint64_t>(metadata, "trimmed_duration", 900));
    EXPECT_TRUE(holds<uint64_t>(metadata, "num_events", 200));
    EXPECT_TRUE(holds<uint64_t>(metadata, "trimmed_events", 180));
    // sequence_length is 4, the length of the default sequence "ACGT".
    EXPECT_TRUE(holds<uint64_t>(metadata, "sequence_length", 4));
    EXPECT_TRUE(holds<float>(metadata, "scaling_median", 1.5f));
    EXPECT_TRUE(holds<float>(metadata, "scaling_med_abs_dev", 2.5f));
    EXPECT_TRUE(holds<std::string>(metadata, "scaling_version", "v2"));
    EXPECT_TRUE(holds<std::string>(metadata, "base_mod_alphabet", "A m"));
    EXPECT_TRUE(holds<std::string>(metadata, "base_mod_long_names", "6mA"));
    EXPECT_TRUE(holds<std::string>(metadata, "base_mod_context", "A"));
    // Every barcoding key comes back with the value and type the server's builder took.
    for (const auto& key : barcoded.metadata.get_keys()) {
        // Both the stored type and the value as text must match, so an int32_t key coming back as
        // another integer type still fails.
        EXPECT_EQ(metadata.check_type(key.name), key.type) << key.name;
        EXPECT_EQ(metadata.get_as_string(key.name), barcoded.metadata.get_as_string(key.name)) << key.name;
    }
    // The caller's own keys stay.
    EXPECT_TRUE(holds<std::string>(metadata, "read_id", "read-7"));

    EXPECT_EQ(text_of(*read, dataset::sequence), "ACGT");
    EXPECT_EQ(text_of(*read, dataset::qstring), "!!!!");
    // The moves are stored as a flat array of one-byte elements, with rows and cols left at 0.
    const v2::DataSetData& moves = read->datasets.at(dataset::movement);
    EXPECT_EQ(moves.element_size, 1u);
    EXPECT_EQ(moves.rows, 0u);
    EXPECT_EQ(moves.cols, 0u);
    EXPECT_EQ(bytes_of(*read, dataset::movement), (std::vector<uint8_t>{1, 0, 1, 1, 0}));
    const v2::DataSetData& probs = read->datasets.at(dataset::base_mod_probs);
    // The alphabet "A m" gives two columns per base, and the four bases of "ACGT" give the rows: 4
    // × 2 = 8 bytes.
    EXPECT_EQ(probs.rows, 4u);
    EXPECT_EQ(probs.cols, 2u);
    EXPECT_EQ(probs.count, 8u);
    EXPECT_EQ(bytes_of(*read, dataset::base_mod_probs), (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}));
    // With no alignments in the block, no table is written. The caller's raw samples stay in the
    // record.
    EXPECT_EQ(read->datasets.count(dataset::align_results), 0u);
    EXPECT_EQ(read->datasets.count(dataset::raw_data), 1u);
}

TEST_F(CalledReadUnpacking, BlockWithoutOptionalPartsWritesOnlyTheAlwaysKeys) {
    CalledBlockSpec spec;
    spec.scaling = testkit::ScalingSpec{1.5f, 2.5f, std::nullopt};

    // The only change from the defaults is a scaling with no version, which leaves scaling_version
    // unwritten.
    ReadHolder* read = unpack(spec);

    ASSERT_NE(read, nullptr);
    const v2::Metadata& metadata = read->metadata;
    // The base-mod alphabet and long names are written as empty strings even when the block
    // carries no base-mod data.
    EXPECT_TRUE(holds<std::string>(metadata, "base_mod_alphabet", ""));
    EXPECT_TRUE(holds<std::string>(metadata, "base_mod_long_names", ""));
    EXPECT_TRUE(holds<bool>(metadata, "is_duplex_parent", false));
    EXPECT_TRUE(holds<float>(metadata, "scaling_median", 1.5f));
    // Each optional key must be absent, not written empty.
    for (const char* key : {"base_mod_context", "scaling_version", "duplex_strand_1", "duplex_strand_2", "trim_front",
                            "barcode_kit", "alignment_sam_record", "alignment_genome"}) {
        EXPECT_FALSE(metadata.exists(key)) << key;
    }
    for (dataset id : {dataset::movement, dataset::base_mod_probs, dataset::align_results}) {
        EXPECT_EQ(read->datasets.count(id), 0u) << static_cast<int>(id);
    }
}

TEST_F(CalledReadUnpacking, DerivedCountsUseUnsignedIntegerDivision) {
    struct Case {
        uint32_t duration, trimmed_samples, model_stride;
        uint64_t trimmed_duration, num_events, trimmed_events;
    };
    // Unsigned division truncates. For 1003, 4 and 5: trimmed_duration is 999, num_events is 1003
    // / 5 = 200 (not 200.6), and trimmed_events is 999 / 5 = 199. A duration of 7 with stride 10
    // gives no events at all.
    for (const Case& c :
         {Case{1000, 100, 5, 900, 200, 180}, Case{1003, 4, 5, 999, 200, 199}, Case{7, 0, 10, 7, 0, 0}}) {
        CalledBlockSpec spec;
        spec.duration = c.duration;
        spec.trimmed_samples = c.trimmed_samples;
        spec.model_stride = c.model_stride;
        ReadHolder* read = unpack(spec);
        ASSERT_NE(read, nullptr);
        EXPECT_TRUE(holds<uint64_t>(read->metadata, "trimmed_duration", c.trimmed_duration)) << c.duration;
        EXPECT_TRUE(holds<uint64_t>(read->metadata, "num_events", c.num_events)) << c.duration;
        EXPECT_TRUE(holds<uint64_t>(read->metadata, "trimmed_events", c.trimmed_events)) << c.duration;
    }
}

TEST_F(CalledReadUnpacking, BlockOfAReadNotInFlightIsRefused) {
    CalledBlockSpec spec;
    spec.read_tag = 8;

    // No read with tag 8 is in flight, so the block is refused at accept().
    EXPECT_EQ(unpack(spec), nullptr);

    EXPECT_EQ(error.code, ConnectionError::bad_reply);
    EXPECT_EQ(error.message, "Returned read does not belong to this client: 8");
    // The trace line repeats the error message, prefixed with the error code in brackets.
    EXPECT_EQ(trace.lines, (Lines{{trace_name, "[bad_reply] Returned read does not belong to this client: 8"}}));
    EXPECT_FALSE(read_7().metadata.exists("basecall_type"));
}

TEST_F(CalledReadUnpacking, MissingBlockIsRefused) {
    // With no block at all, no read tag can be read, so the message reports read 0.
    CalledRead read(context(), nullptr);
    EXPECT_FALSE(read.accept(error));
    EXPECT_EQ(error.code, ConnectionError::bad_reply);
    EXPECT_EQ(error.message, "Returned read 0 is malformed: missing read block");
}

// The strand and duplex fields are written to the record before the zero duration is found. A
// failure at this point uses the code failed, not bad_reply, and does not undo those writes.
TEST_F(CalledReadUnpacking, DurationZeroWritesTheIdentityThenFails) {
    CalledBlockSpec spec;
    spec.duration = 0;
    spec.strand_id = "strand-new";
    spec.duplex_strand_1 = "strand-a";
    spec.duplex_strand_2 = "strand-b";
    spec.is_duplex_parent = true;

    EXPECT_EQ(unpack(spec), nullptr);

    EXPECT_EQ(error.code, ConnectionError::failed);
    EXPECT_EQ(error.message, "Duration metadata missing for submitted read: 7");
    EXPECT_EQ(trace.lines, (Lines{{trace_name, "[failed] Duration metadata missing for submitted read: 7"}}));
    const v2::Metadata& metadata = read_7().metadata;
    EXPECT_TRUE(holds<std::string>(metadata, "strand_id", "strand-new"));
    EXPECT_TRUE(holds<std::string>(metadata, "duplex_strand_1", "strand-a"));
    EXPECT_TRUE(holds<std::string>(metadata, "duplex_strand_2", "strand-b"));
    EXPECT_TRUE(holds<bool>(metadata, "is_duplex_parent", true));
    // A zero duration leaves the caller's 1000 in place. Neither basecall_type nor the sequence is
    // written.
    EXPECT_TRUE(holds<uint64_t>(metadata, "duration", 1000));  // the caller's value
    EXPECT_FALSE(metadata.exists("basecall_type"));
    EXPECT_EQ(read_7().datasets.count(dataset::sequence), 0u);
}

// A barcoding table with the three names and both result tables, less what @p omit names.
testkit::BarcodingMaker barcoding_without(const std::string& omit) {
    // omit is captured by value because the lambda is called after this function returns. A
    // default-constructed flatbuffers offset is null, and the table builder leaves out null
    // offsets, so exactly the named field is missing.
    return [omit](flatbuffers::FlatBufferBuilder& builder) {
        auto text = [&](const char* name) {
            return omit == name ? flatbuffers::Offset<flatbuffers::String>() : builder.CreateString("x");
        };
        auto results = [&](const char* name) {
            return omit == name ? flatbuffers::Offset<zorvan_ipc::BarcodeResults>()
                                : zorvan_ipc::CreateBarcodeResults(builder);
        };
        const auto arrangement = text("barcode_arrangement");
        const auto kit = text("barcode_kit");
        const auto variant = text("barcode_variant");
        const auto front = results("front");
        const auto rear = results("rear");
        // The numeric fields of the arrangement are 0; only the presence of the names and result
        // tables is tested.
        return zorvan_ipc::CreateBarcodeArrangementResults(builder, 0, 0, arrangement, kit, variant, 0, front, rear);
    };
}

TEST_F(CalledReadUnpacking, MalformedBlocksAreRefusedWithoutTouchingTheRecord) {
    struct Case {
        std::function<void(CalledBlockSpec&)> change;
        std::string fault;
    };
    const std::vector<Case> cases = {
            {[](auto& s) { s.strand_id.reset(); }, "missing field strand_id"},
            {[](auto& s) { s.block_count = 0; }, "block_count is 0"},
            {[](auto& s) { s.with_called_block = false; }, "missing field called_block"},
            {[](auto& s) { s.sequence.reset(); }, "missing field called_block.sequence"},
            {[](auto& s) { s.qstring.reset(); }, "missing field called_block.qstring"},
            {[](auto& s) { s.basecall_type.reset(); }, "missing field called_block.basecall_type"},
            {[](auto& s) { s.model_version_id.reset(); }, "missing field called_block.model_version_id"},
            {[](auto& s) { s.modbase_model_version_id.reset(); },
             "missing field called_block.modbase_model_version_id"},
            {[](auto& s) { s.model_stride = 0; }, "model_stride is 0"},
            {[](auto& s) { s.barcoding = barcoding_without("barcode_arrangement"); },
             "missing field called_block.barcoding.barcode_arrangement"},
            {[](auto& s) { s.barcoding = barcoding_without("barcode_kit"); },
             "missing field called_block.barcoding.barcode_kit"},
            {[](auto& s) { s.barcoding = barcoding_without("barcode_variant"); },
             "missing field called_block.barcoding.barcode_variant"},
            {[](auto& s) { s.barcoding = barcoding_without("front"); }, "missing field called_block.barcoding.front"},
            {[](auto& s) { s.barcoding = barcoding_without("rear"); }, "missing field called_block.barcoding.rear"},
            {[](auto& s) {
                 // Each of the four base-mod cases leaves out one of its parts, with empty values
                 // for the others.
                 s.base_mod = BaseModSpec{std::nullopt, "", "", std::vector<uint8_t>{}};
             },
             "missing field called_block.base_mod.base_mod_alphabet"},
            {[](auto& s) {
                 s.base_mod = BaseModSpec{"", std::nullopt, "", std::vector<uint8_t>{}};
             },
             "missing field called_block.base_mod.base_mod_long_names"},
            {[](auto& s) {
                 s.base_mod = BaseModSpec{"", "", std::nullopt, std::vector<uint8_t>{}};
             },
             "missing field called_block.base_mod.base_mod_context"},
            {[](auto& s) {
                 s.base_mod = BaseModSpec{"", "", "", std::nullopt};
             },
             "missing field called_block.base_mod.base_mod_probs"},
            // Two channels over four bases need eight bytes.
            {[](auto& s) {
                 // Two columns over four bases need exactly 8 bytes, so both 7 and 9 are refused.
                 s.base_mod = BaseModSpec{"A m", "", "", std::vector<uint8_t>(7, 1)};
             },
             "base_mod_probs holds 7 bytes, expected 4 rows x 2 columns"},
            {[](auto& s) {
                 s.base_mod = BaseModSpec{"A m", "", "", std::vector<uint8_t>(9, 1)};
             },
             "base_mod_probs holds 9 bytes, expected 4 rows x 2 columns"},
            // An alphabet without channels describes no bytes.
            {[](auto& s) {
                 // An empty alphabet gives 0 columns, so any non-zero byte count is refused.
                 s.base_mod = BaseModSpec{"", "", "", std::vector<uint8_t>(4, 1)};
             },
             "base_mod_probs holds 4 bytes, expected 4 rows x 0 columns"},
            // Contexts longer than rendering SAM tags is meant to match.
            {[](auto& s) {
                 // 4003 is four motifs of 1000 characters joined by three colons. A context of
                 // 4004 characters is one over, whatever its content.
                 s.base_mod = BaseModSpec{"", "", std::string(4004, ':'), std::vector<uint8_t>{}};
             },
             "base_mod_context holds 4004 characters, more than the 4003 allowed"},
            {[](auto& s) {
                 // The length is 3 + 200,000 + 4 = 200,007. The total length is checked before the
                 // motifs are.
                 s.base_mod = BaseModSpec{"", "", "_:X" + std::string(200'000, 'N') + ":_:_", std::vector<uint8_t>{}};
             },
             "base_mod_context holds 200007 characters, more than the 4003 allowed"},
            {[](auto& s) {
                 // The total length is 5 + 1000 + 2 = 1007, within 4003, but the motif "X" plus
                 // 1000 "N" has 1001 characters, one more than a motif may have.
                 s.base_mod = BaseModSpec{"", "", "_:_:X" + std::string(1000, 'N') + ":_", std::vector<uint8_t>{}};
             },
             "base_mod_context has a motif of 1001 characters, more than the 1000 allowed"},
    };
    // Each case starts from a fresh, valid spec and changes one thing. The trace is cleared for
    // each case, so exactly one line is expected per refusal.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        CalledBlockSpec spec;
        // A strand id different from "strand-7" would show any partial write to the record.
        spec.strand_id = "strand-new";
        spec.sub_tag = 3;  // a faulty sub-read block must not leave a sub-read record behind
        c.change(spec);
        trace.lines.clear();

        EXPECT_EQ(unpack(spec), nullptr);

        const std::string message = "Returned read 7 is malformed: " + c.fault;
        EXPECT_EQ(error.code, ConnectionError::bad_reply);
        EXPECT_EQ(error.message, message);
        EXPECT_EQ(trace.lines, (Lines{{trace_name, "[bad_reply] " + message}}));
        EXPECT_TRUE(holds<std::string>(read_7().metadata, "strand_id", "strand-7"));
        EXPECT_EQ(read_7().datasets.count(dataset::sequence), 0u);
        // sub_read_retrieved throws std::out_of_range when the buffer holds no sub-read 3, which
        // proves the refusal created no sub-read record.
        EXPECT_THROW(buffer.sub_read_retrieved(7, 3), std::out_of_range);
    }
}

TEST_F(CalledReadUnpacking, ContextsAtTheirLongestAreTaken) {
    // A motif of 1 + 999 = 1000 characters, the longest allowed. Four of them with three colons
    // come to 4003 characters, the longest context allowed.
    const std::string motif = "X" + std::string(999, 'N');
    const std::string context = motif + ":" + motif + ":" + motif + ":" + motif;
    ASSERT_EQ(context.size(), 4003u);
    CalledBlockSpec spec;
    spec.base_mod = BaseModSpec{"A m", "", context, std::vector<uint8_t>(8, 1)};

    ReadHolder* read = unpack(spec);

    ASSERT_NE(read, nullptr) << error.message;
    EXPECT_TRUE(holds<std::string>(read->metadata, "base_mod_context", context));
}

TEST_F(CalledReadUnpacking, AlignmentTextsAreJoinedRowByRow) {
    struct Case {
        std::vector<AlignmentRowSpec> rows;
        std::optional<std::string> sam_record;
        std::optional<std::string> bed_lines;
    };
    const std::vector<Case> cases = {
            {{{"chr1", "a", "", 0}, {"chr1", "b", "", 0}, {"chr1", "c", "", 0}}, "a\nb\nc", std::nullopt},
            {{{"chr1", "", "", 0}, {"chr1", "", "", 0}, {"chr1", "", "", 0}}, "\n\n", std::nullopt},
            {{{"chr1", "", "", 0}}, std::nullopt, std::nullopt},
            // A row's text is set apart only when it has hits and text came before it.
            {{{"chr1", "", "x", 1}, {"chr1", "", "", 0}, {"chr1", "", "y", 2}}, "\n\n", "x\ny"},
            {{{"chr1", "", "x", 0}, {"chr1", "", "y", 0}}, "\n", "xy"},
            {{{"chr1", "", "", 1}, {"chr1", "", "y\nz", 2}}, "\n", "y\nz"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sam_record.value_or("<none>") + " / " + c.bed_lines.value_or("<none>"));
        CalledBlockSpec spec;
        spec.alignments = testkit::alignment_rows(c.rows);
        // Each case starts from a record without alignment keys.
        read_7().metadata.clear();

        ReadHolder* read = unpack(spec);

        ASSERT_NE(read, nullptr) << error.message;
        // The table has one row per alignment row, whatever the texts.
        EXPECT_EQ(read->datasets.at(dataset::align_results).count, c.rows.size());
        if (c.sam_record) {
            EXPECT_TRUE(holds<std::string>(read->metadata, "alignment_sam_record", *c.sam_record));
        } else {
            EXPECT_FALSE(read->metadata.exists("alignment_sam_record"));
        }
        if (c.bed_lines) {
            EXPECT_TRUE(holds<std::string>(read->metadata, "alignment_bed_lines", *c.bed_lines));
        } else {
            EXPECT_FALSE(read->metadata.exists("alignment_bed_lines"));
        }
    }
}

// Two alignments with a distinct value in every column, the first with a
// reference name of the full 253 characters the table holds.
ReadHolder aligned_read() {
    // Builds two alignment rows with a distinct value in every column. Each row begins with its
    // reference name: row 0 holds 253 "g" characters and row 1 holds "chrM".
    ReadHolder read;
    v2::DataTable table = ReadAlignmentHelper::create_alignment_table(2);
    const std::string long_name(ReadAlignmentHelper::MAX_GENOME_NAME_LENGTH, 'g');
    std::memcpy(table.row_data.data(), long_name.data(), long_name.size());
    // Row 1 begins row_size bytes after row 0.
    std::memcpy(table.row_data.data() + table.row_size, "chrM", 4);
    int32_t next = 100;
    // Integer columns take two successive values each: GenomeStart is 100 and 101, GenomeEnd 102
    // and 103, and so on to MappingQuality.
    for (const char* column : {"GenomeStart", "GenomeEnd", "StrandStart", "StrandEnd", "NumEvents", "NumInsertions",
                               "NumDeletions", "NumAligned", "NumCorrect", "StrandScore", "MappingQuality"}) {
        table.view_field<int32_t>(column)[0] = next++;
        table.view_field<int32_t>(column)[1] = next++;
    }
    float value = 0.5f;
    // Float columns take 0.5 and 0.75, then 0.5625 and 0.8125, then 0.625 and 0.875.
    for (const char* column : {"Coverage", "Identity", "Accuracy"}) {
        table.view_field<float>(column)[0] = value;
        table.view_field<float>(column)[1] = value + 0.25f;
        value += 0.0625f;
    }
    // BedHits 2 and 1 split the three BED lines: the first two belong to row 0 and the last to row
    // 1 (checked at the end of the next test).
    table.view_field<int32_t>("BedHits")[0] = 2;
    table.view_field<int32_t>("BedHits")[1] = 1;
    table.view_field<int8_t>("Direction")[0] = '+';
    table.view_field<int8_t>("Direction")[1] = '-';
    // Only row 1 is secondary, so the summary counts one secondary alignment.
    table.view_field<uint8_t>("IsSecondary")[1] = 1;
    table.view_field<uint8_t>("IsSupplementary")[0] = 1;
    read.datasets.emplace(dataset::align_results, owned_data_set(std::move(table)));
    read.metadata.insert("alignment_sam_record", "sam-0\nsam-1");
    read.metadata.insert("alignment_bed_lines", "bed-0a\nbed-0b\nbed-1");
    return read;
}

TEST_F(CalledReadUnpacking, AlignmentsComeBackAsTheServerBuilderWroteThem) {
    const ReadHolder source = aligned_read();
    CalledBlockSpec spec;
    spec.alignments = [&](flatbuffers::FlatBufferBuilder& builder) {
        return ipc_tools::append_alignment_results(builder, source);
    };

    ReadHolder* read = unpack(spec);

    ASSERT_NE(read, nullptr) << error.message;
    const v2::DataSetData& table = read->datasets.at(dataset::align_results);
    const v2::DataSetData& expected = source.datasets.at(dataset::align_results);
    ASSERT_EQ(table.type, v2::DataSetType::table);
    ASSERT_EQ(table.count, 2u);
    ASSERT_EQ(table.element_size, ReadAlignmentHelper::ALIGNMENT_ROW_SIZE);
    // Both rows must come back byte for byte as the table in the source read.
    EXPECT_EQ(std::memcmp(table.data, expected.data, 2 * ReadAlignmentHelper::ALIGNMENT_ROW_SIZE), 0);
    EXPECT_TRUE(holds<std::string>(read->metadata, "alignment_sam_record", "sam-0\nsam-1"));
    EXPECT_TRUE(holds<std::string>(read->metadata, "alignment_bed_lines", "bed-0a\nbed-0b\nbed-1"));
    // The summary keys describe row 0.
    EXPECT_TRUE(holds<std::string>(read->metadata, "alignment_genome",
                                   std::string(ReadAlignmentHelper::MAX_GENOME_NAME_LENGTH, 'g')));
    // GenomeStart of row 0 is 100, the first value set.
    EXPECT_TRUE(holds<int32_t>(read->metadata, "alignment_genome_start", 100));
    EXPECT_TRUE(holds<int32_t>(read->metadata, "alignment_num_secondary_alignments", 1));
    // Reading the lines back splits the BED text by each row's BedHits.
    const auto lines = ReadAlignmentHelper::extract_alignment_sam_and_bed_lines_from_read_holder(*read);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].bed_lines, (std::vector<std::string>{"bed-0a", "bed-0b"}));
    EXPECT_EQ(lines[1].bed_lines, (std::vector<std::string>{"bed-1"}));
}

TEST_F(CalledReadUnpacking, FaultyAlignmentRowsAreRefused) {
    const std::string too_long(ReadAlignmentHelper::MAX_GENOME_NAME_LENGTH + 1, 'g');
    struct Case {
        std::vector<AlignmentRowSpec> rows;
        std::string message;
    };
    const std::vector<Case> cases = {
            {{{too_long, "", "", 0}}, "Alignment genome name " + too_long + " exceeds maximum allowed size of 253"},
            {{{"chr1", "", "", 0}, {std::nullopt, "", "", 0}}, "Alignment row 1 lacks field Genome"},
            {{{"chr1", std::nullopt, "", 0}}, "Alignment row 0 lacks field sam_record"},
            {{{"chr1", "", std::nullopt, 0}}, "Alignment row 0 lacks field bed_lines"},
            // A server value must not make reading the BED lines back allocate beyond the reply.
            {{{"chr1", "", "x", -1}},
             "Alignment row 0 has BedHits -1, expected 0 to 1, the number of BED lines returned for the read"},
            {{{"chr1", "", "x", 1}, {"chr1", "", "y", 3}},
             "Alignment row 1 has BedHits 3, expected 0 to 2, the number of BED lines returned for the read"},
            {{{"chr1", "", "", 2147483647}},
             "Alignment row 0 has BedHits 2147483647, expected 0 to 0, the number of BED lines returned for the "
             "read"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        CalledBlockSpec spec;
        spec.alignments = testkit::alignment_rows(c.rows);

        EXPECT_EQ(unpack(spec), nullptr);

        EXPECT_EQ(error.code, ConnectionError::bad_reply);
        EXPECT_EQ(error.message, c.message);
        // Unlike malformed blocks, these refusals write no trace line, and their messages lack the
        // "Returned read 7 is malformed" prefix.
        EXPECT_TRUE(trace.lines.empty());
        EXPECT_EQ(read_7().datasets.count(dataset::align_results), 0u);
        EXPECT_EQ(read_7().datasets.count(dataset::sequence), 0u);
    }
}

TEST_F(CalledReadUnpacking, CalledDataSetsReplaceWhatTheRecordHeld) {
    // What an earlier, partly unpacked answer for this read left behind.
    ReadHolder& stale = read_7();
    // Stale data sets and a stale key are planted directly in read 7's record before the block is
    // unpacked.
    add_data_set(stale, dataset::sequence, owned_data_set("OLD"));
    add_data_set(stale, dataset::movement, owned_data_set(std::vector<uint8_t>{9, 9}));
    add_data_set(stale, dataset::base_mod_probs, owned_data_set(std::vector<uint8_t>{9, 9, 9}));
    add_data_set(stale, dataset::align_results, owned_data_set(ReadAlignmentHelper::create_alignment_table(3)));
    stale.metadata.insert("basecall_type", "stale");

    CalledBlockSpec spec;
    // The default block carries no moves, probabilities or alignments, so the stale ones must be
    // removed, not kept.
    ReadHolder* read = unpack(spec);

    ASSERT_NE(read, nullptr) << error.message;
    EXPECT_EQ(text_of(*read, dataset::sequence), "ACGT");
    EXPECT_TRUE(holds<std::string>(read->metadata, "basecall_type", "1D"));
    for (dataset id : {dataset::movement, dataset::base_mod_probs, dataset::align_results}) {
        EXPECT_EQ(read->datasets.count(id), 0u) << static_cast<int>(id);
    }
    // The raw samples are not called data and stay in the record.
    EXPECT_EQ(read->datasets.count(dataset::raw_data), 1u);

    spec.sequence = "TTTT";
    spec.moves = std::vector<uint8_t>{1};
    spec.alignments = testkit::alignment_rows({{"chr2", "", "", 0}});
    // Unpacking the same read a second time replaces what the first unpacking wrote.
    read = unpack(spec);
    ASSERT_NE(read, nullptr) << error.message;
    EXPECT_EQ(text_of(*read, dataset::sequence), "TTTT");
    EXPECT_EQ(bytes_of(*read, dataset::movement), (std::vector<uint8_t>{1}));
    EXPECT_EQ(read->datasets.at(dataset::align_results).count, 1u);
}

class SubReadUnpacking : public CalledReadUnpacking {
protected:
    void SetUp() override {
        buffer.set_max_input_queue_size(100);
        ReadHolder parent = testkit::engine_read(7, testkit::ramp(1000));
        // The sub-read record must take the parent's priority and shared handle.
        parent.priority = interfaces::ReadPriority::high;
        parent.shared_handle = shared_context;
        submit(std::move(parent));
    }

    // The int value 5 only gives a distinct, non-null pointer to compare against.
    std::shared_ptr<void> shared_context = std::make_shared<int>(5);
};

TEST_F(SubReadUnpacking, SubReadBlockFillsACopyOfTheReadStoredWithTheBuffer) {
    CalledBlockSpec spec;
    spec.sub_tag = 3;
    spec.strand_id = "strand-7-sub";
    spec.sequence = "GG";

    ReadHolder* sub_read = unpack(spec);

    ASSERT_NE(sub_read, nullptr) << error.message;
    ReadHolder& parent = read_7();
    // A sub-read block fills a separate record, not the parent's.
    ASSERT_NE(sub_read, &parent);
    EXPECT_EQ(sub_read->read_tag, 7u);
    EXPECT_EQ(sub_read->sub_tag, 3u);
    EXPECT_EQ(sub_read->priority, interfaces::ReadPriority::high);
    EXPECT_EQ(sub_read->shared_handle, shared_context);
    // The coordinator and the event recorder are not carried over to the sub-read; both are null.
    EXPECT_EQ(sub_read->coordinator, nullptr);
    EXPECT_EQ(sub_read->event_recorder, nullptr);
    EXPECT_TRUE(holds<std::string>(sub_read->metadata, "read_id", "read-7"));
    EXPECT_TRUE(holds<std::string>(sub_read->metadata, "strand_id", "strand-7-sub"));
    EXPECT_EQ(text_of(*sub_read, dataset::sequence), "GG");
    const v2::DataSetData& raw = sub_read->datasets.at(dataset::raw_data);
    const v2::DataSetData& parent_raw = parent.datasets.at(dataset::raw_data);
    ASSERT_EQ(raw.count, 1000u);
    // The raw samples are copied: the pointers differ, while the 1000 int16_t samples (2000 bytes)
    // are equal.
    EXPECT_NE(raw.data, parent_raw.data);
    EXPECT_EQ(std::memcmp(raw.data, parent_raw.data, 2000), 0);
    // The read itself is untouched.
    EXPECT_TRUE(holds<std::string>(parent.metadata, "strand_id", "strand-7"));
    EXPECT_FALSE(parent.metadata.exists("basecall_type"));
    EXPECT_EQ(parent.datasets.count(dataset::sequence), 0u);

    // The record is the buffer's: completing both hands out the read, then its sub-read.
    buffer.sub_read_retrieved(7, 3);
    buffer.read_retrieved(7);
    interfaces::ReadList out;
    buffer.get_reads_out(out);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out.front()->sub_tag, 0u);
    EXPECT_EQ(out.back()->sub_tag, 3u);
    EXPECT_EQ(text_of(*out.back(), dataset::sequence), "GG");
}

TEST_F(SubReadUnpacking, SubReadOfAnUnpackedReadKeepsOnlyItsOwnResults) {
    CalledBlockSpec parent_spec;
    parent_spec.moves = std::vector<uint8_t>{1, 0};
    parent_spec.alignments = testkit::alignment_rows({{"chr1", "", "", 0}});
    // The parent is unpacked first with moves and an alignment.
    ASSERT_NE(unpack(parent_spec), nullptr) << error.message;

    CalledBlockSpec spec;
    spec.sub_tag = 4;
    spec.sequence = "TT";
    ReadHolder* sub_read = unpack(spec);

    ASSERT_NE(sub_read, nullptr) << error.message;
    EXPECT_EQ(text_of(*sub_read, dataset::sequence), "TT");
    // The sub-read does not take the moves or alignments that the parent's unpacking wrote, and
    // the parent keeps its own sequence.
    EXPECT_EQ(sub_read->datasets.count(dataset::movement), 0u);
    EXPECT_EQ(sub_read->datasets.count(dataset::align_results), 0u);
    EXPECT_EQ(text_of(read_7(), dataset::sequence), "ACGT");
}

// A read whose called results come in several blocks.
class MultiBlockUnpacking : public CalledReadUnpacking {
protected:
    // A first block with read tag 99, strand id "other", stride 0 or no basecall type would be
    // refused. Later blocks carry these values, so the tests that use them show that only their
    // called data are read.
    static CalledBlockSpec later_block(std::string sequence) {
        CalledBlockSpec spec;
        spec.type = zorvan_ipc::ReadBlockType::RETURN_NEXT_CALLED_BLOCK;
        // Nothing but the called data of a later block is read.
        spec.read_tag = 99;
        spec.strand_id = "other";
        spec.model_stride = 0;
        spec.basecall_type.reset();
        spec.sequence = std::move(sequence);
        return spec;
    }

    // The first of three blocks carries "AC" and a quality string of the same length. The declared
    // sequence_length of 6 is the total over the three blocks of two bases each.
    static CalledBlockSpec first_of_three() {
        CalledBlockSpec spec;
        spec.block_count = 3;
        spec.sequence = "AC";
        spec.qstring = "!\"";
        spec.sequence_length = 6;
        return spec;
    }

    // Accepts the first block and returns the read still open, for tests that fetch or add later
    // blocks themselves.
    CalledRead accepted(const CalledBlockSpec& spec) {
        messages.push_back(testkit::called_block_message(spec));
        CalledRead read(context(), testkit::block_of(messages.back()));
        EXPECT_TRUE(read.accept(error)) << error.message;
        return read;
    }

    // The adapter answers from its script, and the requests are sent as client "client-1".
    bool fetch(CalledRead& read) { return trellan::fetch_later_blocks(adapter, "client-1", trace, read, error); }

    testkit::ScriptedAdapter adapter;
};

TEST_F(MultiBlockUnpacking, LaterBlocksAreConcatenatedInOrder) {
    CalledBlockSpec first = first_of_three();
    first.moves = std::vector<uint8_t>{1, 0};
    first.base_mod = BaseModSpec{"A m", "6mA", "A", std::vector<uint8_t>{1, 2, 3, 4}};
    CalledBlockSpec second = later_block("GT");
    second.qstring = "#$";
    second.moves = std::vector<uint8_t>{1};
    second.base_mod = BaseModSpec{std::nullopt, std::nullopt, std::nullopt, std::vector<uint8_t>{5, 6, 7, 8}};
    CalledBlockSpec third = later_block("CA");
    third.qstring = "%&";
    third.base_mod = BaseModSpec{std::nullopt, std::nullopt, std::nullopt, std::vector<uint8_t>{9, 10, 11, 12}};

    // The sequences join to AC + GT + CA. The moves join to {1, 0} + {1}, because the third block
    // has none. The probabilities join to 4 + 4 + 4 = 12 bytes.
    ReadHolder* read = unpack(first, {second, third});

    ASSERT_NE(read, nullptr) << error.message;
    EXPECT_EQ(text_of(*read, dataset::sequence), "ACGTCA");
    EXPECT_EQ(text_of(*read, dataset::qstring), "!\"#$%&");
    EXPECT_EQ(bytes_of(*read, dataset::movement), (std::vector<uint8_t>{1, 0, 1}));
    const v2::DataSetData& probs = read->datasets.at(dataset::base_mod_probs);
    // Twelve bytes at two columns give 6 rows, one per base of "ACGTCA". The alphabet comes from
    // the first block only.
    EXPECT_EQ(probs.rows, 6u);
    EXPECT_EQ(probs.cols, 2u);
    EXPECT_EQ(bytes_of(*read, dataset::base_mod_probs), (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
    // The strand id and the stride come from the first block; the "other" and the 0 of the later
    // blocks are ignored.
    EXPECT_TRUE(holds<std::string>(read->metadata, "strand_id", "strand-7"));
    EXPECT_TRUE(holds<uint64_t>(read->metadata, "model_stride", 5));
}

TEST_F(MultiBlockUnpacking, LaterBlockWithoutItsTextsIsRefused) {
    CalledBlockSpec third = later_block("CA");
    third.qstring.reset();

    EXPECT_EQ(unpack(first_of_three(), {later_block("GT"), third}), nullptr);

    // Blocks are counted from 0, so the third block is "block 2".
    const std::string message = "Returned read 7 is malformed: missing field called_block.qstring in block 2";
    EXPECT_EQ(error.code, ConnectionError::bad_reply);
    EXPECT_EQ(error.message, message);
    EXPECT_EQ(trace.lines, (Lines{{trace_name, "[bad_reply] " + message}}));
    EXPECT_EQ(read_7().datasets.count(dataset::sequence), 0u);
}

// Read 7 was sent with 1000 samples: its blocks may be at most that many, and
// what its record keeps of them may come to 64 bytes per sample.
TEST_F(MultiBlockUnpacking, BlocksBeyondWhatTheReadsSamplesBoundAreRefused) {
    CalledBlockSpec too_many = first_of_three();
    too_many.block_count = 1001;
    EXPECT_EQ(unpack(too_many), nullptr);
    // The block count may not exceed the read's 1000 samples: 1001 is refused, while 1000 is
    // accepted below.
    EXPECT_EQ(error.message, "Returned read 7 is malformed: block_count 1001 is more than the read's 1000 samples");

    CalledBlockSpec at_most = first_of_three();
    at_most.block_count = 1000;
    messages.push_back(testkit::called_block_message(at_most));
    CalledRead taken(context(), testkit::block_of(messages.back()));
    EXPECT_TRUE(taken.accept(error)) << error.message;

    // The first block keeps 22 bytes (its letters, qualities and texts), so
    // 32,000 + 32,000 in the second pass the bound.
    CalledBlockSpec large = later_block(std::string(32000, 'A'));
    large.qstring = std::string(32000, '!');
    EXPECT_EQ(unpack(first_of_three(), {large}), nullptr);
    EXPECT_EQ(error.code, ConnectionError::bad_reply);
    EXPECT_EQ(error.message,
              "Returned read 7 is malformed: blocks carry more than 64000 bytes for 1000 samples in block 1");
}

// Read 7 holds 1000 samples: a record may keep 64,000 bytes of its blocks.
constexpr uint64_t bound = 64'000;
// What block_for(7, ...) keeps of itself: the texts "1D", "model-1" and
// "modbase-1", and the letters and qualities "ACGT" and "!!!!". Its strand id
// "strand-7" is the one read 7 was sent with, which the record holds already.
constexpr uint64_t default_block_bytes = 2 + 7 + 9 + 4 + 4;

// A block of sub-read @p sub_tag (0 for the read itself) whose @p bases give
// five bytes each over the four parts of the called data (sequence,
// qualities, a move byte and two probability bytes), and @p extra_moves move
// bytes more; its alphabet, long names and context keep 7 bytes.
CalledBlockSpec carrying(uint32_t sub_tag, uint32_t bases, uint32_t extra_moves = 0) {
    // Each base adds 1 letter, 1 quality, 1 move and 2 probability bytes, which makes 5. The
    // alphabet "A m", the long names "6mA" and the context "_" add 3 + 3 + 1 = 7.
    CalledBlockSpec spec = testkit::block_for(7, sub_tag);
    spec.sequence_length = bases;
    spec.sequence = std::string(bases, 'A');
    spec.qstring = std::string(bases, '!');
    spec.moves = std::vector<uint8_t>(bases + extra_moves, 1);
    spec.base_mod = BaseModSpec{"A m", "6mA", "_", std::vector<uint8_t>(2 * bases, 1)};
    return spec;
}

// The block of sub-read @p sub_tag that keeps @p over bytes more than the
// bound: its called data fill what its texts, those of block_for() and the 7
// of carrying(), leave.
CalledBlockSpec filled_with_called_data(uint32_t sub_tag, uint64_t over) {
    // The texts kept are 26 − 8 + 7 = 25 bytes. At over 0, room is 64,000 − 25 = 63,975, which
    // gives 12,795 bases and no extra move. At over 1, room is 63,976, which gives the same bases
    // and one extra move, so the block keeps 64,001 bytes.
    const uint64_t text_bytes = default_block_bytes - std::strlen("ACGT!!!!") + 7;
    const uint64_t room = bound + over - text_bytes;
    return carrying(sub_tag, static_cast<uint32_t>(room / 5), static_cast<uint32_t>(room % 5));
}

// The same, filled by 150 alignment rows of 320 bytes, the 149 line breaks
// that join their SAM lines, row 0's reference name again as the summary's
// "alignment_genome", and the SAM line of row 0.
CalledBlockSpec filled_with_alignments(uint32_t sub_tag, uint64_t over) {
    // row_bytes is 150 × 320 + 149 + 4 = 48,153. Row 0's SAM line then takes 64,000 + over − 26 −
    // 48,153, which is 15,821 characters at the bound.
    constexpr uint64_t rows = 150;
    const uint64_t row_bytes = rows * ReadAlignmentHelper::ALIGNMENT_ROW_SIZE + (rows - 1) + std::strlen("chr1");
    std::vector<AlignmentRowSpec> specs(rows, AlignmentRowSpec{"chr1", "", "", 0});
    specs.front().sam_record = std::string(bound + over - default_block_bytes - row_bytes, 's');
    CalledBlockSpec spec = testkit::block_for(7, sub_tag);
    spec.alignments = testkit::alignment_rows(std::move(specs));
    return spec;
}

// The same, filled by the text of "duplex_strand_1".
CalledBlockSpec filled_with_text(uint32_t sub_tag, uint64_t over) {
    CalledBlockSpec spec = testkit::block_for(7, sub_tag);
    // At the bound, the duplex text holds 64,000 − 26 = 63,974 characters.
    spec.duplex_strand_1 = std::string(bound + over - default_block_bytes, 'd');
    return spec;
}

// The same, filled by a strand id that much longer than the one read 7 was sent with.
CalledBlockSpec filled_with_strand_id(uint32_t sub_tag, uint64_t over) {
    CalledBlockSpec spec = testkit::block_for(7, sub_tag);
    *spec.strand_id += std::string(bound + over - default_block_bytes, 's');
    return spec;
}

// Each of the read and its sub-reads may keep 64,000 bytes of its blocks,
// the first block included, whether its called data, its alignments or its
// texts fill them. The cases run in order on one buffer: the read and the
// sub-reads taken at the bound before the refusals show that what one record
// keeps does not count against another.
TEST_F(MultiBlockUnpacking, EveryBlockOfAReadOrSubReadIsMeasuredAgainstTheReadsSamples) {
    const std::string over_in_block_0 = "blocks carry more than 64000 bytes for 1000 samples in block 0";
    struct Case {
        std::string name;
        CalledBlockSpec first;
        std::vector<CalledBlockSpec> later;
        std::optional<std::string> fault;
    };
    // As the comment below states, the first half keeps 25 + 6400 × 5 = 32,025 bytes. block_count
    // 2 makes the test expect one later block.
    CalledBlockSpec first_half = carrying(5, 6400);
    first_half.block_count = 2;
    CalledBlockSpec second_half = later_block(std::string(6400, 'A'));
    // The second half keeps 6400 + 6400 + 6376 + 12,800 = 31,976 bytes. Added to 32,025, that is
    // 64,001.
    second_half.qstring = std::string(6400, '!');
    // The first half keeps 32,025 bytes with its texts: 31,976 more pass the bound by one.
    second_half.moves = std::vector<uint8_t>(6400 - 24, 1);
    second_half.base_mod = BaseModSpec{std::nullopt, std::nullopt, std::nullopt, std::vector<uint8_t>(12800, 1)};
    const std::vector<Case> cases = {
            {"read at the bound with called data", filled_with_called_data(0, 0), {}, std::nullopt},
            {"sub-read at the bound with called data", filled_with_called_data(3, 0), {}, std::nullopt},
            {"read a byte over with called data", filled_with_called_data(0, 1), {}, over_in_block_0},
            {"sub-read a byte over with called data", filled_with_called_data(4, 1), {}, over_in_block_0},
            {"sub-read a byte over in its later block",
             first_half,
             {second_half},
             "blocks carry more than 64000 bytes for 1000 samples in block 1"},
            {"read at the bound with alignments", filled_with_alignments(0, 0), {}, std::nullopt},
            {"sub-read at the bound with alignments", filled_with_alignments(6, 0), {}, std::nullopt},
            {"read a byte over with alignments", filled_with_alignments(0, 1), {}, over_in_block_0},
            {"sub-read a byte over with alignments", filled_with_alignments(7, 1), {}, over_in_block_0},
            {"read at the bound with a text", filled_with_text(0, 0), {}, std::nullopt},
            {"sub-read at the bound with a text", filled_with_text(8, 0), {}, std::nullopt},
            {"read a byte over with a text", filled_with_text(0, 1), {}, over_in_block_0},
            {"sub-read a byte over with a text", filled_with_text(9, 1), {}, over_in_block_0},
            {"sub-read at the bound with a longer strand id", filled_with_strand_id(10, 0), {}, std::nullopt},
            {"read a byte over with a longer strand id", filled_with_strand_id(0, 1), {}, over_in_block_0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one fixture, so the error left by an earlier refusal is cleared first.
        error = {};
        ReadHolder* read = unpack(c.first, c.later);
        if (!c.fault) {
            ASSERT_NE(read, nullptr) << error.message;
            EXPECT_EQ(read->sub_tag, c.first.sub_tag);
            EXPECT_EQ(text_of(*read, dataset::sequence), *c.first.sequence);
            continue;
        }
        EXPECT_EQ(read, nullptr);
        EXPECT_EQ(error.code, ConnectionError::bad_reply);
        EXPECT_EQ(error.message, "Returned read 7 is malformed: " + *c.fault);
        // A refused sub-read must leave no sub-read record in the buffer.
        if (c.first.sub_tag != 0) {
            EXPECT_THROW(buffer.sub_read_retrieved(7, c.first.sub_tag), std::out_of_range);
        }
    }
    // The refusals left the read as the last case taken wrote it.
    EXPECT_TRUE(holds<std::string>(read_7().metadata, "strand_id", "strand-7"));
    // The last case taken for read 7 itself is "read at the bound with a text", which wrote 64,000
    // − 26 = 63,974 characters. The later refusal of the longer strand id left it in place.
    EXPECT_EQ(read_7().metadata.get_as_string("duplex_strand_1").size(), bound - default_block_bytes);
}

// A first block whose one text holds more than the bound is refused, whichever
// text the record would keep it in.
TEST_F(CalledReadUnpacking, EveryTextTheRecordKeepsCountsAgainstTheBound) {
    // 64,001 characters, one over the bound on its own, with no other bytes added.
    const std::string fat(bound + 1, 'x');
    struct Case {
        std::string name;
        std::function<void(CalledBlockSpec&)> change;
    };
    const auto barcoded_with = [&fat](const std::string& key) {
        return [key, &fat](CalledBlockSpec& spec) {
            spec.barcoding = [key, &fat](flatbuffers::FlatBufferBuilder& builder) {
                // One key of the otherwise valid barcoding results takes the oversized text.
                ReadHolder read = barcoded_read();
                read.metadata.insert(key, fat);
                return ipc_tools::append_barcoding_arrangements(builder, read);
            };
        };
    };
    const std::vector<Case> cases = {
            {"strand_id", [&](auto& s) { s.strand_id = fat; }},
            {"duplex_strand_1", [&](auto& s) { s.duplex_strand_1 = fat; }},
            {"duplex_strand_2", [&](auto& s) { s.duplex_strand_2 = fat; }},
            {"basecall_type", [&](auto& s) { s.basecall_type = fat; }},
            {"model_version_id", [&](auto& s) { s.model_version_id = fat; }},
            {"modbase_model_version_id", [&](auto& s) { s.modbase_model_version_id = fat; }},
            {"scaling_version",
             [&](auto& s) {
                 s.scaling = testkit::ScalingSpec{1, 1, fat};
             }},
            {"barcode_kit", barcoded_with("barcode_kit")},
            {"barcode_arrangement", barcoded_with("barcode_arrangement")},
            {"barcode_variant", barcoded_with("barcode_variant")},
            {"base_mod_alphabet",
             [&](auto& s) {
                 s.base_mod = BaseModSpec{fat, "", "", std::vector<uint8_t>{}};
             }},
            {"base_mod_long_names",
             [&](auto& s) {
                 s.base_mod = BaseModSpec{"", fat, "", std::vector<uint8_t>{}};
             }},
            {"alignment_sam_record",
             [&](auto& s) {
                 s.alignments = testkit::alignment_rows({{"chr1", fat, "", 0}});
             }},
            {"alignment_bed_lines",
             [&](auto& s) {
                 // BedHits 1 makes the single BED text a valid row, so only its size can cause the
                 // refusal.
                 s.alignments = testkit::alignment_rows({{"chr1", "", fat, 1}});
             }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CalledBlockSpec spec;
        c.change(spec);
        error = {};

        EXPECT_EQ(unpack(spec), nullptr);

        EXPECT_EQ(error.code, ConnectionError::bad_reply);
        EXPECT_EQ(error.message,
                  "Returned read 7 is malformed: blocks carry more than 64000 bytes for 1000 samples in block 0");
        // A refused first block writes nothing to the record.
        EXPECT_FALSE(read_7().metadata.exists("basecall_type"));
    }
}

TEST_F(MultiBlockUnpacking, EachLaterBlockIsFetchedByReadTagAndStrandId) {
    // A read in one block fetches nothing.
    CalledRead single = accepted(CalledBlockSpec());
    EXPECT_TRUE(fetch(single));
    // A read of one block needs no further blocks, so nothing is sent.
    EXPECT_TRUE(adapter.requests().empty());

    adapter.add_reply(testkit::called_block_frame(later_block("GT")));
    adapter.add_reply(testkit::called_block_frame(later_block("CA")));
    // The adapter's two scripted replies give the second and third blocks of the read.
    CalledRead read = accepted(first_of_three());

    ASSERT_TRUE(fetch(read)) << error.message;

    const auto requests = adapter.requests();
    ASSERT_EQ(requests.size(), 2u);
    for (const auto& request : requests) {
        EXPECT_EQ(request.type, MessageType::GET_NEXT_CALLED_BLOCK);
        EXPECT_EQ(request.client_id, "client-1");
        // Each request names the read by the first block's tag 7 and strand id "strand-7". The
        // later blocks' tag 99 and strand "other" are never used.
        EXPECT_EQ(request.value, 7u);
        EXPECT_EQ(request.text, "strand-7");
    }
    // Fetching only adds the blocks; completeness is checked and the record written afterwards, as
    // in unpack().
    ASSERT_TRUE(read.check_complete(error)) << error.message;
    EXPECT_EQ(text_of(*read.write(), dataset::sequence), "ACGTCA");
}

TEST_F(MultiBlockUnpacking, ReplyOfAnotherTypeEndsWithInvalidResponse) {
    adapter.add_reply(ipc_tools::Message(MessageType::NOT_READY, "", 0, ""));
    CalledRead read = accepted(first_of_three());

    // Any reply other than a called block stops the fetch after the first request, with
    // invalid_response.
    EXPECT_FALSE(fetch(read));

    const std::string message = "Failed to get next block from server, invalid reply: NOT_READY";
    EXPECT_EQ(error.code, ConnectionError::invalid_response);
    EXPECT_EQ(error.message, message);
    // This trace line carries the message alone, with no bracketed code.
    EXPECT_EQ(trace.lines, (Lines{{trace_name, message}}));
    EXPECT_EQ(adapter.requests().size(), 1u);
    EXPECT_EQ(read_7().datasets.count(dataset::sequence), 0u);
    EXPECT_FALSE(read_7().metadata.exists("basecall_type"));
}

TEST_F(MultiBlockUnpacking, FailedRequestLeavesTheAdaptersError) {
    adapter.add_reply(testkit::called_block_frame(later_block("GT")));
    // The first request is answered; the second gets no reply, so the adapter times out.
    adapter.add_silence();
    CalledRead read = accepted(first_of_three());

    EXPECT_FALSE(fetch(read));

    // The fetch passes on the adapter's own error state and adds no trace line.
    EXPECT_EQ(error.code, ConnectionError::timed_out);
    EXPECT_EQ(error.message, "Timeout waiting for reply to request: GET_NEXT_CALLED_BLOCK");
    EXPECT_EQ(error.message, adapter.error_state().message);
    EXPECT_TRUE(trace.lines.empty());
    // One later block was added before the timeout, but nothing was written to read 7's record.
    EXPECT_FALSE(read_7().metadata.exists("basecall_type"));
}

}  // namespace
