/*
 * Builds lists of behaviours for the test server's reply rules, each modelling one way a faulty
 * server answers. unreadable_replies draws its random bytes and cut points from the caller's
 * generator, so a given seed reproduces them. wrong_kind_replies is a fixed list of well-formed
 * replies to other requests. forged_called_reads wraps each FORGERIES maker in forge_read, so the
 * server fills in the tag of whichever read the client has in flight. Hand-built frames go through
 * finish_frame wherever the protocol's own identifier is wanted.
 */
#include "malformed_replies.h"

#include <climits>
#include <cmath>
#include <limits>
#include <string>

#include "testing/called_blocks.h"

namespace reliability {

namespace {

using ipc_tools::MessageType;
using test_server::Behaviour;
using testkit::BaseModSpec;
using testkit::block_for;
using testkit::called_block_frame;
using testkit::CalledBlockSpec;
using testkit::completed_batch_frame;

// A called block of @p read_tag without a duration.
CalledBlockSpec block_without_duration(uint32_t read_tag) {
    CalledBlockSpec spec = block_for(read_tag);
    // Only the duration is zeroed; every other field keeps block_for's values.
    spec.duration = 0;
    return spec;
}

// Every field present and of its schema's type, every value absurd.
CalledBlockSpec absurd_values_block(uint32_t read_tag) {
    CalledBlockSpec spec = block_for(read_tag);
    spec.duration = 1;
    spec.strand_id = "forged\tstrand";
    // Fields take the extreme values of their types and the texts carry tabs and newlines. The
    // schema accepts them all, yet they contradict each other.
    spec.start_time = UINT64_MAX;
    spec.num_dravik_events = UINT64_MAX;
    spec.duplex_strand_1 = "";
    spec.duplex_strand_2 = "\n";
    spec.is_duplex_parent = true;
    spec.moves_capacity = UINT32_MAX;
    // sequence_length claims UINT32_MAX while sequence holds 7 characters and qstring only 1.
    spec.sequence_length = UINT32_MAX;
    spec.mean_qscore = std::nanf("");
    spec.median = -std::numeric_limits<float>::infinity();
    spec.med_abs_dev = 1e38f;
    spec.model_stride = UINT32_MAX;
    spec.trimmed_samples = UINT32_MAX;
    spec.sequence = "ACGTN\t\n";
    spec.qstring = "+";
    spec.basecall_type = "";
    // Three moves against a moves_capacity of UINT32_MAX.
    spec.moves = std::vector<uint8_t>{255, 0, 7};
    spec.model_version_id = "";
    spec.modbase_model_version_id = "";
    // Both barcode ends carry negative or NaN scores and INT_MIN/INT_MAX positions.
    spec.barcoding = [](flatbuffers::FlatBufferBuilder& builder) {
        const auto front = zorvan_ipc::CreateBarcodeResultsDirect(builder, nullptr, -1.0f, INT_MIN, -5);
        const auto rear = zorvan_ipc::CreateBarcodeResultsDirect(builder, nullptr, std::nanf(""), INT_MAX, INT_MAX);
        return zorvan_ipc::CreateBarcodeArrangementResultsDirect(builder, INT_MIN, INT_MAX, "", "", "", -1.0f, front,
                                                                 rear);
    };
    // Rows with every column set, where alignment_rows() sets only the texts and BedHits.
    spec.alignments = [](flatbuffers::FlatBufferBuilder& builder) {
        const std::string genome(252, 'g');
        // The first row sets every column to an extreme value and gives an unparsable SAM text;
        // the second sets every column to zero or empty.
        const std::vector<flatbuffers::Offset<zorvan_ipc::AlignmentResults>> rows = {
                zorvan_ipc::CreateAlignmentResultsDirect(builder, genome.c_str(), INT_MIN, INT_MAX, -1, -7, -1, -1, -1,
                                                         INT_MAX, INT_MIN, -1.0f, std::nanf(""), 1e38f, INT_MIN,
                                                         "not a SAM line", 1, "x", -128, INT_MIN, true, true),
                zorvan_ipc::CreateAlignmentResultsDirect(builder, "", 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, "", 0, ""),
        };
        return builder.CreateVector(rows);
    };
    return spec;
}

// Probabilities for every base and channel, but the alphabet starts with a
// modification code that names no base.
CalledBlockSpec headless_base_mod_block(uint32_t read_tag) {
    CalledBlockSpec spec = block_for(read_tag);
    spec.duration = 30;
    spec.moves_capacity = 0;
    // Length, sequence and qstring agree on 6 bases, so only the base-mod alphabet is faulty.
    spec.sequence_length = 6;
    spec.mean_qscore = 10.0f;
    spec.trimmed_samples = 0;
    spec.sequence = "ACGTAC";
    spec.qstring = "!!!!!!";
    // 6 × 3 = 18 probabilities, three for each of the six bases, all set to 200.
    spec.base_mod = BaseModSpec{"m C h", "5mC 5hmC", "", std::vector<uint8_t>(6 * 3, 200)};
    return spec;
}

// A well-formed simple reply under the file identifier of another protocol.
// Hand-built: the frame builder finishes every message under this protocol's identifier.
std::vector<uint8_t> foreign_identifier_frame() {
    flatbuffers::FlatBufferBuilder builder;
    const auto reply = zorvan_ipc::CreateSimpleReplyDataDirect(builder);
    builder.Finish(
            zorvan_ipc::CreateMessageData(builder, nullptr, 0, zorvan_ipc::Content::SimpleReplyData, reply.Union()),
            "0019");
    // The bytes are copied out because the builder owns its buffer and is destroyed on return.
    return std::vector<uint8_t>(builder.GetBufferPointer(), builder.GetBufferPointer() + builder.GetSize());
}

// A simple reply whose type no version of the schema defines.
// Hand-built content: the frame builder describes called blocks, not simple replies.
std::vector<uint8_t> unknown_reply_type_frame() {
    flatbuffers::FlatBufferBuilder builder;
    // The value 200 is cast into the enum, so the frame verifies while its reply type is outside
    // the defined values.
    const auto reply = zorvan_ipc::CreateSimpleReplyDataDirect(builder, static_cast<zorvan_ipc::SimpleReplyType>(200));
    return testkit::finish_frame(builder, zorvan_ipc::Content::SimpleReplyData, reply.Union());
}

// Hand-built batch: the frame builder makes only batches of the returning kind.
std::vector<uint8_t> mistyped_batch_frame(uint32_t read_tag) {
    flatbuffers::FlatBufferBuilder builder;
    std::vector<flatbuffers::Offset<zorvan_ipc::ReadBlockData>> blocks = {
            testkit::append_called_block(builder, block_for(read_tag))};
    // PASS_READ_BATCH is the passing kind, where the client expects a returning batch.
    const auto batch = zorvan_ipc::CreateReadBatchData(builder, zorvan_ipc::ReadBatchType::PASS_READ_BATCH,
                                                       builder.CreateVector(blocks));
    return testkit::finish_frame(builder, zorvan_ipc::Content::ReadBatchData, batch.Union());
}

// Makers of forged replies for the read they name.
const test_server::ReadFrameMaker FORGERIES[] = {
        [](uint32_t read_tag) { return called_block_frame(block_for(read_tag, 0, UINT32_MAX)); },
        [](uint32_t read_tag) { return called_block_frame(block_for(read_tag, 3)); },
        [](uint32_t read_tag) { return called_block_frame(block_without_duration(read_tag)); },
        [](uint32_t read_tag) { return called_block_frame(absurd_values_block(read_tag)); },
        [](uint32_t read_tag) { return called_block_frame(headless_base_mod_block(read_tag)); },
        [](uint32_t read_tag) {
            // The same read named twice in one completed batch.
            return completed_batch_frame({block_for(read_tag), block_for(read_tag)});
        },
        [](uint32_t read_tag) { return completed_batch_frame({block_for(read_tag)}, false); },
        [](uint32_t read_tag) {
            // A valid block for the read next to one for tag UINT32_MAX - 1, which the client
            // never sent.
            return completed_batch_frame({block_for(read_tag), block_for(UINT32_MAX - 1)});
        },
        mistyped_batch_frame,
};

}  // namespace

// Yields three behaviours per copy, in the order garbage, truncated, foreign, so copies = 4 gives
// 12. Zero or negative copies give an empty list.
std::vector<Behaviour> unreadable_replies(std::mt19937& rng, int copies) {
    std::vector<Behaviour> replies;
    for (int copy = 0; copy < copies; ++copy) {
        // The length is drawn from 0 to 64 inclusive, so a frame may be empty.
        std::vector<uint8_t> garbage(std::uniform_int_distribution<size_t>(0, 64)(rng));
        for (auto& byte : garbage) {
            byte = static_cast<uint8_t>(std::uniform_int_distribution<int>(0, 255)(rng));
        }
        replies.push_back(Behaviour::raw_frame(std::move(garbage)));

        std::vector<uint8_t> truncated = called_block_frame(block_for(1));
        // Keeps between 0 and size − 1 bytes, so at least one byte is always cut. For a 100-byte
        // frame the kept length is 0 to 99.
        truncated.resize(std::uniform_int_distribution<size_t>(0, truncated.size() - 1)(rng));
        replies.push_back(Behaviour::raw_frame(std::move(truncated)));

        replies.push_back(Behaviour::raw_frame(foreign_identifier_frame()));
    }
    return replies;
}

std::vector<Behaviour> wrong_kind_replies() {
    // Eight replies. CONNECTED names another client's uid, and REQUEST_FAILED carries the text
    // "no".
    return {Behaviour::reply(MessageType::SUCCESS),
            Behaviour::reply(MessageType::HEARTBEAT_ECHO),
            Behaviour::reply(MessageType::RAW_BLOCK_ACCEPTED),
            Behaviour::reply(MessageType::BATCH_ACCEPTED),
            Behaviour::reply(MessageType::CONNECTED, ">client_uid=someone-else"),
            Behaviour::reply(MessageType::REQUEST_FAILED, "no"),
            Behaviour::reply(MessageType::SHUTTING_DOWN),
            Behaviour::raw_frame(unknown_reply_type_frame())};
}

// Each copy adds all nine FORGERIES in order, so copies = 2 yields 18 behaviours.
std::vector<Behaviour> forged_called_reads(int copies) {
    std::vector<Behaviour> replies;
    for (int copy = 0; copy < copies; ++copy) {
        for (const auto& forgery : FORGERIES) {
            replies.push_back(Behaviour::forge_read(forgery));
        }
    }
    return replies;
}

}  // namespace reliability
