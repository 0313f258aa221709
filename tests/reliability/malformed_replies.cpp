#include "malformed_replies.h"

#include <climits>
#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include "testing/called_blocks.h"

namespace reliability {

namespace {

using ipc_tools::MessageType;
using test_server::Behaviour;
using testkit::block_for;
using testkit::called_block_frame;
using testkit::CalledBlockSpec;
using testkit::completed_batch_frame;

// A called block of @p read_tag without a duration.
CalledBlockSpec block_without_duration(uint32_t read_tag) {
    CalledBlockSpec spec = block_for(read_tag);
    spec.duration = 0;
    return spec;
}

// A first called block of @p read_tag around @p called; @p add_more adds
// further fields, whose strings were made before.
std::vector<uint8_t> first_block_frame(flatbuffers::FlatBufferBuilder& builder, uint32_t read_tag, uint32_t duration,
                                       const std::string& strand_id,
                                       flatbuffers::Offset<zorvan_ipc::CalledBlockData> called,
                                       const std::function<void(zorvan_ipc::ReadBlockDataBuilder&)>& add_more = {}) {
    const auto strand = builder.CreateString(strand_id);
    zorvan_ipc::ReadBlockDataBuilder block(builder);
    block.add_type(zorvan_ipc::ReadBlockType::RETURN_FIRST_CALLED_BLOCK);
    block.add_read_tag(read_tag);
    block.add_block_count(1);
    block.add_duration(duration);
    block.add_called_block(called);
    block.add_strand_id(strand);
    if (add_more) {
        add_more(block);
    }
    const auto content = block.Finish();
    return testkit::finish_frame(builder, zorvan_ipc::Content::ReadBlockData, content.Union());
}

// Every field present and of its schema's type, every value absurd.
std::vector<uint8_t> absurd_values_frame(uint32_t read_tag) {
    flatbuffers::FlatBufferBuilder builder;
    const std::string genome(252, 'g');
    std::vector<flatbuffers::Offset<zorvan_ipc::AlignmentResults>> rows = {
            zorvan_ipc::CreateAlignmentResultsDirect(builder, genome.c_str(), INT_MIN, INT_MAX, -1, -7, -1, -1, -1,
                                                     INT_MAX, INT_MIN, -1.0f, std::nanf(""), 1e38f, INT_MIN,
                                                     "not a SAM line", 1, "x", -128, INT_MIN, true, true),
            zorvan_ipc::CreateAlignmentResultsDirect(builder, "", 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, "", 0, ""),
    };
    const std::vector<uint8_t> moves = {255, 0, 7};
    const auto front = zorvan_ipc::CreateBarcodeResultsDirect(builder, nullptr, -1.0f, INT_MIN, -5);
    const auto rear = zorvan_ipc::CreateBarcodeResultsDirect(builder, nullptr, std::nanf(""), INT_MAX, INT_MAX);
    const auto barcoding = zorvan_ipc::CreateBarcodeArrangementResultsDirect(builder, INT_MIN, INT_MAX, "", "", "",
                                                                             -1.0f, front, rear);
    const auto called = zorvan_ipc::CreateCalledBlockDataDirect(
            builder, UINT32_MAX, UINT32_MAX, std::nanf(""), -std::numeric_limits<float>::infinity(), 1e38f, UINT32_MAX,
            UINT32_MAX, "ACGTN\t\n", "+", "", 0, &moves, 0, barcoding, &rows, "", "");
    const auto duplex_1 = builder.CreateString("");
    const auto duplex_2 = builder.CreateString("\n");
    return first_block_frame(builder, read_tag, 1, "forged\tstrand", called,
                             [&](zorvan_ipc::ReadBlockDataBuilder& block) {
                                 block.add_start_time(UINT64_MAX);
                                 block.add_num_dravik_events(UINT64_MAX);
                                 block.add_duplex_strand_1(duplex_1);
                                 block.add_duplex_strand_2(duplex_2);
                                 block.add_is_duplex_parent(true);
                             });
}

// Probabilities for every base and channel, but the alphabet starts with a
// modification code that names no base.
std::vector<uint8_t> headless_base_mod_frame(uint32_t read_tag) {
    flatbuffers::FlatBufferBuilder builder;
    const std::vector<uint8_t> probabilities(6 * 3, 200);
    const auto base_mod = zorvan_ipc::CreateBaseModDataDirect(builder, "m C h", "5mC 5hmC", "", &probabilities);
    const auto called =
            zorvan_ipc::CreateCalledBlockDataDirect(builder, 0, 6, 10.0f, 0, 0, 5, 0, "ACGTAC", "!!!!!!", "1D", 0,
                                                    nullptr, base_mod, 0, nullptr, "model-1", "modbase-1");
    return first_block_frame(builder, read_tag, 30, "strand-" + std::to_string(read_tag), called);
}

// A well-formed simple reply under the file identifier of another protocol.
std::vector<uint8_t> foreign_identifier_frame() {
    flatbuffers::FlatBufferBuilder builder;
    const auto reply = zorvan_ipc::CreateSimpleReplyDataDirect(builder);
    builder.Finish(
            zorvan_ipc::CreateMessageData(builder, nullptr, 0, zorvan_ipc::Content::SimpleReplyData, reply.Union()),
            "0019");
    return std::vector<uint8_t>(builder.GetBufferPointer(), builder.GetBufferPointer() + builder.GetSize());
}

// A simple reply whose type no version of the schema defines.
std::vector<uint8_t> unknown_reply_type_frame() {
    flatbuffers::FlatBufferBuilder builder;
    const auto reply = zorvan_ipc::CreateSimpleReplyDataDirect(builder, static_cast<zorvan_ipc::SimpleReplyType>(200));
    return testkit::finish_frame(builder, zorvan_ipc::Content::SimpleReplyData, reply.Union());
}

std::vector<uint8_t> mistyped_batch_frame(uint32_t read_tag) {
    flatbuffers::FlatBufferBuilder builder;
    std::vector<flatbuffers::Offset<zorvan_ipc::ReadBlockData>> blocks = {
            testkit::append_called_block(builder, block_for(read_tag))};
    const auto batch = zorvan_ipc::CreateReadBatchData(builder, zorvan_ipc::ReadBatchType::PASS_READ_BATCH,
                                                       builder.CreateVector(blocks));
    return testkit::finish_frame(builder, zorvan_ipc::Content::ReadBatchData, batch.Union());
}

// Makers of forged replies for the read they name.
const test_server::ReadFrameMaker FORGERIES[] = {
        [](uint32_t read_tag) { return called_block_frame(block_for(read_tag, 0, UINT32_MAX)); },
        [](uint32_t read_tag) { return called_block_frame(block_for(read_tag, 3)); },
        [](uint32_t read_tag) { return called_block_frame(block_without_duration(read_tag)); },
        absurd_values_frame,
        headless_base_mod_frame,
        [](uint32_t read_tag) {
            return completed_batch_frame({block_for(read_tag), block_for(read_tag)});
        },
        [](uint32_t read_tag) { return completed_batch_frame({block_for(read_tag)}, false); },
        [](uint32_t read_tag) {
            return completed_batch_frame({block_for(read_tag), block_for(UINT32_MAX - 1)});
        },
        mistyped_batch_frame,
};

}  // namespace

std::vector<Behaviour> unreadable_replies(std::mt19937& rng, int copies) {
    std::vector<Behaviour> replies;
    for (int copy = 0; copy < copies; ++copy) {
        std::vector<uint8_t> garbage(std::uniform_int_distribution<size_t>(0, 64)(rng));
        for (auto& byte : garbage) {
            byte = static_cast<uint8_t>(std::uniform_int_distribution<int>(0, 255)(rng));
        }
        replies.push_back(Behaviour::raw_frame(std::move(garbage)));

        std::vector<uint8_t> truncated = called_block_frame(block_for(1));
        truncated.resize(std::uniform_int_distribution<size_t>(0, truncated.size() - 1)(rng));
        replies.push_back(Behaviour::raw_frame(std::move(truncated)));

        replies.push_back(Behaviour::raw_frame(foreign_identifier_frame()));
    }
    return replies;
}

std::vector<Behaviour> wrong_kind_replies() {
    return {Behaviour::reply(MessageType::SUCCESS),
            Behaviour::reply(MessageType::HEARTBEAT_ECHO),
            Behaviour::reply(MessageType::RAW_BLOCK_ACCEPTED),
            Behaviour::reply(MessageType::BATCH_ACCEPTED),
            Behaviour::reply(MessageType::CONNECTED, ">client_uid=someone-else"),
            Behaviour::reply(MessageType::REQUEST_FAILED, "no"),
            Behaviour::reply(MessageType::SHUTTING_DOWN),
            Behaviour::raw_frame(unknown_reply_type_frame())};
}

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
