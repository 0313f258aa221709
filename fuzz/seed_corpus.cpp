// Writes the seed corpus of every fuzz target: `fuzz_seed_corpus <folder>`
// fills <folder>/<target>/ with a few well-formed inputs (and some near
// misses), built with the library's own builders and the test server's
// replies, so that no binary seed is kept in the repository.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "frame_sequence.h"
#include "ipc_tools/message.h"
#include "testing/called_blocks.h"
#include "testing/called_replies.h"
#include "testing/read_calling.h"
#include "testing/reads.h"
#include "testing/server_catalogue.h"
#include "trellan/read_buffer.h"
#include "vorn/bam/bgzf_utils.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
using ipc_tools::Message;
using ipc_tools::MessageType;
using testkit::CalledBlockSpec;

// Each writer owns one target's folder under the root. Every add writes one seed file under the
// given name and replaces a file of that name left by an earlier run, so the tool can be run again
// over the same root.
class CorpusWriter {
public:
    // create_directories also makes a missing root and does nothing for a folder that already
    // exists. It throws when the folder cannot be made, which ends the tool before any seed is
    // written.
    CorpusWriter(fs::path root, const std::string& target) : m_folder(std::move(root) / target) {
        fs::create_directories(m_folder);
    }

    // The stream is checked only once, after the write. A file that could not be opened leaves the
    // stream failed as well, so both cases end in the same runtime_error, and main lets it end the
    // program.
    void add(const std::string& name, const Bytes& bytes) {
        std::ofstream file(m_folder / name, std::ios::binary);
        file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        if (!file) {
            throw std::runtime_error("Could not write seed " + (m_folder / name).string());
        }
    }
    // The characters are copied byte for byte, and no terminating NUL is written.
    void add(const std::string& name, const std::string& text) { add(name, Bytes(text.begin(), text.end())); }
    // The message is taken by value and moved into frame_bytes, so the seed holds exactly the
    // frame bytes the library produces for it.
    void add(const std::string& name, Message message) { add(name, testkit::frame_bytes(std::move(message))); }

private:
    fs::path m_folder;
};

// A read as the test server calls it for a client registered with a barcode
// kit, an alignment index and a BED file, so that its replies carry every
// kind of result; it arrived in blocks of @p block_sizes samples.
test_server::CalledRead called_read(uint32_t read_tag, std::vector<size_t> block_sizes) {
    // The first block names the read and its strand after the tag, so tag 7 gives "read-7" and
    // "strand-7". These are the names the duplex seeds use for their strands.
    test_server::ReceivedRead received;
    received.first_block.type = MessageType::PASS_FIRST_RAW_BLOCK;
    received.first_block.read_tag = read_tag;
    received.first_block.read_id = "read-" + std::to_string(read_tag);
    received.first_block.strand_id = "strand-" + std::to_string(read_tag);
    // The duration is the sum of the block sizes. Both {500, 500} and {1000} give 1000 samples:
    // the same read, arriving in two blocks or in one.
    size_t duration = 0;
    for (const size_t size : block_sizes) {
        duration += size;
    }
    received.first_block.block_count = static_cast<uint32_t>(block_sizes.size());
    received.first_block.duration = static_cast<uint32_t>(duration);
    // One ramp covers the whole duration, and block_sizes then says how it is cut into blocks.
    received.samples = testkit::ramp(duration);
    received.block_sizes = std::move(block_sizes);
    ipc_tools::ConnectionInfo registration;
    registration.barcode_kits = "TEST-KIT-1";
    registration.align_ref = "/data/ref.mmi";
    registration.bed_file = "/data/targets.bed";
    return test_server::call_read(std::move(received), registration);
}

// A capture-free lambda converts to this plain function pointer. Each seed starts from a default
// CalledBlockSpec, so it differs from single_block only in the fields its lambda sets.
CalledBlockSpec block_with(void (*change)(CalledBlockSpec&)) {
    CalledBlockSpec spec;
    change(spec);
    return spec;
}

// The test server's RETURN_COMPLETED_BATCH of reads 7 and 8 (CalledRead is move-only).
Message completed_batch(bool with_moves) {
    std::vector<test_server::CalledRead> reads;
    // Reads 7 and 8 are the two reads the exchange harness keeps in flight, so a batch of exactly
    // these can complete the exchange. They are given 800 and 900 samples.
    reads.push_back(called_read(7, {800}));
    reads.push_back(called_read(8, {900}));
    return test_server::completed_batch_reply(reads, with_moves);
}

// The engine's raw-block request for a read of 1000 samples.
Bytes raw_block_request() {
    // A real ReadBuffer with room for one read produces the request the engine would send. Only
    // the first message of that read becomes the seed.
    trellan::ReadBuffer buffer;
    buffer.set_max_input_queue_size(1);
    interfaces::ReadHolder read = testkit::engine_read(7, testkit::ramp(1000));
    // The result of queue_read is not checked, unlike in the exchange harness.
    buffer.queue_read(read, 0);
    // copy() gives a Message that frame_bytes can take by value.
    return testkit::frame_bytes(buffer.next_read_messages().front().copy());
}

// Seeds for message_frame: replies the client reads, a request the test server reads, and one raw
// frame built without Message.
void write_message_frames(const fs::path& root) {
    CorpusWriter corpus(root, "message_frame");
    corpus.add("connected",
               Message(MessageType::CONNECTED, "", 0, ">client_uid=abc-1>server_version=7.4.12>minimap_version=2.26"));
    corpus.add("bad_request", Message(MessageType::BAD_REQUEST, "", 0, "unknown client"));
    corpus.add("none_pending", Message(MessageType::NONE_PENDING, "", 1, ""));
    corpus.add("heartbeat_echo", Message(MessageType::HEARTBEAT_ECHO, "", 0, ""));
    corpus.add("query", Message(MessageType::QUERY, "client-1", 2, ""));
    corpus.add("config_data", test_server::config_data_reply({{"dna_test", 5, "test_model", "test_model_v1", true}},
                                                             {{"/data/ref.mmi", "@SQ\tSN:ref\tLN:1000"}},
                                                             test_server::ServerCatalogue().barcode_kits));
    test_server::ServerCounts counts{10, 9, 2, 1, {{3, 4}, {5, 6}}};
    corpus.add("statistics", test_server::statistics_reply(counts));
    corpus.add("called_block", test_server::called_block_reply(called_read(7, {1000}), 0, true));
    corpus.add("completed_batch", completed_batch(false));
    corpus.add("raw_block", raw_block_request());
    // The length 12 is passed explicitly because the literal holds NUL bytes. Built from a char
    // pointer alone, the string would stop at its first NUL.
    corpus.add("wrong_identifier", std::string("\x08\x00\x00\x00"
                                               "0021\x00\x00\x00\x00",
                                               12));
}

// Seeds for called_read, whose input is a sequence of reply frames. Most seeds here are a single
// first reply; two_blocks is a sequence of two.
void write_called_reads(const fs::path& root) {
    using testkit::called_block_frame;
    CorpusWriter corpus(root, "called_read");
    corpus.add("single_block", called_block_frame(CalledBlockSpec{}));
    corpus.add("base_mods", called_block_frame(block_with([](CalledBlockSpec& spec) {
                   spec.base_mod = testkit::BaseModSpec{"A m", "6mA", "A", Bytes(8, 1)};
                   spec.moves = Bytes{1, 0, 1, 1};
                   spec.scaling = testkit::ScalingSpec{90.5F, 10.25F, "v1"};
               })));
    corpus.add("duplex_sub_read", called_block_frame(block_with([](CalledBlockSpec& spec) {
                   spec.sub_tag = 2;
                   spec.duplex_strand_1 = "strand-7";
                   spec.duplex_strand_2 = "strand-8";
                   spec.is_duplex_parent = true;
               })));
    // A block that claims no samples at all.
    corpus.add("no_duration", called_block_frame(block_with([](CalledBlockSpec& spec) { spec.duration = 0; })));
    // Two bytes over what read 7's 1000 samples allow its called data in all.
    corpus.add("fat_first_block", called_block_frame(block_with([](CalledBlockSpec& spec) {
                   // The sequence and the quality string are 32 001 characters each, 64 002
                   // together.
                   spec.sequence = std::string(32'001, 'A');
                   spec.qstring = std::string(32'001, '!');
               })));
    // 200 alignment rows, a few bytes each on the wire: as 320-byte rows of the
    // table, with their SAM line breaks, more than read 7's record may keep.
    corpus.add("many_alignment_rows", called_block_frame(block_with([](CalledBlockSpec& spec) {
                   // Two hundred copies of a default row, produced by the testkit helper.
                   spec.alignments = testkit::repeated_alignment_row({}, 200);
               })));

    const test_server::CalledRead read_7 = called_read(7, {500, 500});
    // The lambda gives the frame of one block of read 7. Index 0 and index 1 are the two halves of
    // 500 samples each.
    const auto block = [&read_7](size_t index) {
        return testkit::frame_bytes(test_server::called_block_reply(read_7, index, true));
    };
    // join_frames puts both frames into one input, in the form split_frames takes apart again in
    // the exchange harness.
    corpus.add("two_blocks", fuzz::join_frames({block(0), block(1)}));
    // This batch is built with moves, unlike the one in message_frame.
    corpus.add("completed_batch", completed_batch(true));
}

// Called reads whose SAM and BED text exercises every part of a record:
// alignments with BED hits, base modifications with and without motifs, move
// tables, duplex names, and texts that would forge fields.
void write_called_read_texts(const fs::path& root) {
    using testkit::called_block_frame;
    // Seeds for called_read_sam: called reads whose text ends up in SAM records.
    CorpusWriter corpus(root, "called_read_sam");
    // called_read registers an alignment index and a BED file, so this reply carries alignments
    // with BED results.
    corpus.add("aligned", test_server::called_block_reply(called_read(7, {1000}), 0, true));
    corpus.add("aligned_batch", completed_batch(true));
    corpus.add("motif", called_block_frame(block_with([](CalledBlockSpec& spec) {
                   spec.sequence = "CGCG";
                   spec.base_mod = testkit::BaseModSpec{
                           "A C m h G T", "5mC 5hmC", "_:XG:_:_",
                           Bytes{0, 200, 10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 30, 255, 0, 0, 0, 0, 0, 0, 0, 0, 0}};
                   // Move entries other than 0 and 1 are included.
                   spec.moves = Bytes{1, 0, 127, 200};
               })));
    corpus.add("threshold", called_block_frame(block_with([](CalledBlockSpec& spec) {
                   spec.base_mod = testkit::BaseModSpec{"A a C", "6mA", "_:_:_:_", Bytes(12, 12)};
               })));
    corpus.add("duplex", called_block_frame(block_with([](CalledBlockSpec& spec) {
                   spec.duplex_strand_1 = "strand-7";
                   spec.duplex_strand_2 = "strand-8";
               })));
    corpus.add("unmapped_alignment", called_block_frame(block_with([](CalledBlockSpec& spec) {
                   // The row's SAM line has flag 4 and reference "*", the SAM form of an unmapped
                   // read, under the genome name "*".
                   spec.alignments =
                           testkit::alignment_rows({{"*", "strand-7\t4\t*\t0\t0\t*\t*\t0\t0\tACGT\t!!!!", "", 0}});
               })));
    corpus.add("tab_in_strand_id",
               called_block_frame(block_with([](CalledBlockSpec& spec) { spec.strand_id = "strand-7\t0\tchr1"; })));
    corpus.add("carriage_return_in_bed", called_block_frame(block_with([](CalledBlockSpec& spec) {
                   spec.alignments = testkit::alignment_rows(
                           {{"chr1", "strand-7\t0\tchr1\t1\t60\t4M\t*\t0\t0\tACGT\t!!!!", "chr1\t0\t4\r\nforged", 1}});
               })));
}

// Internal states as servers write them: the member as an object, nested,
// absent, and not JSON.
void write_internal_states(const fs::path& root) {
    // Seeds for server_information: JSON texts holding a ServerInformation member in several
    // forms, or none.
    CorpusWriter corpus(root, "server_information");
    corpus.add("object",
               "{\n  \"ServerInformation\" : {\n    \"version\" : \"7.4.12\",\n    \"gpus\" : [ { \"id\" : 0, "
               "\"memory\" : 2.5e10 } ],\n    \"ready\" : true\n  },\n  \"Clients\" : [ ]\n}\n");
    // A ServerInformation key nested inside an array comes before the top-level one, whose value
    // is a number rather than an object.
    corpus.add("scalar_after_others", R"({"a": [1, {"ServerInformation": null}], "ServerInformation": -12.5e-3})");
    corpus.add("nested",
               "{\"ServerInformation\":" + std::string(1000, '[') + "\"x\\u00e9\"" + std::string(1000, ']') + "}");
    corpus.add("absent", test_server::ServerCatalogue().internal_state);
    // JSON does not allow the trailing comma.
    corpus.add("not_json", "{\"ServerInformation\": {\"a\": 1,}}");
}

// Seeds for four text targets: connected_info, connection_string, sam_line and bgzf_block.
void write_texts(const fs::path& root) {
    CorpusWriter connected(root, "connected_info");
    connected.add("reply", ">client_uid=abc-1>server_version=7.4.12>minimap_version=2.26");
    // The keys are out of order, one value holds '=', and client_uid appears twice.
    connected.add("extra_pairs", ">minimap_version=2.26>note=a=b>client_uid=x>server_version=1>client_uid=y");
    // minimap_version is missing.
    connected.add("missing_key", ">client_uid=abc-1>server_version=7.4.12");

    CorpusWriter connection(root, "connection_string");
    connection.add("full",
                   "dna_r10.4.1_e8.2_400bps_hac:>timeout_interval=15000>client_name=run 1"
                   ">barcode_kits=TEST-KIT-1 TEST-KIT-2>require_barcodes_both_ends=1>enable_trim_barcodes=0"
                   ">trim_adapters=1>trim_primers=1>align_ref=/data/ref.mmi>bed_file=/data/targets.bed"
                   ">minimap_opt_string=-k 15 -w 10>move_enabled=1>barcode_list=barcode01,barcode02"
                   ">pair_by_channel=0>chunk_size=4000");
    // A configuration name with no ":" and no options after it.
    connection.add("config_only", "dna_test");
    // A numeric option whose value is not a number.
    connection.add("bad_number", "dna_test:>timeout_interval=soon");

    CorpusWriter sam(root, "sam_line");
    // The CIGAR has insertions and deletions, the mate reference is "=", and the optional fields
    // cover the i, f, A, Z and H types.
    sam.add("mapped",
            "read-1\t0\tchr1\t101\t60\t4M1I3M2D2M\t=\t201\t110\tACGTACGTAC\t!!##%%&&''"
            "\tNM:i:3\tAS:f:12.5\tXA:A:x\tRG:Z:run 1\tXH:H:1AE3");
    sam.add("arrays",
            "read-2\t16\tchr2\t1\t0\t3S5M\tchr1\t7\t-8\tNNACGUAC\t*"
            "\tMM:B:c,-1,2,127\tML:B:C,0,255\tXS:B:s,-300,300\tXT:B:S,65535\tXI:B:i,-5,6"
            "\tXU:B:I,7\tXF:B:f,1.5,-2");
    // Flag 4 and every optional column "*": an unmapped record with no sequence.
    sam.add("unmapped", "read-3\t4\t*\t0\t255\t*\t*\t0\t0\t*\t*");
    // The trailing tab leaves an empty field after the last column.
    sam.add("trailing_tab", "read-4\t0\tref\t5\t1\t2M\t*\t0\t0\tAC\t!!\t");

    CorpusWriter bgzf(root, "bgzf_block");
    std::vector<char> packed;
    std::string error;
    const std::string text = "BAM\1 and then some alignment data, repeated. ";
    std::vector<char> data;
    // Two hundred copies of the text give several kilobytes of repetitive data for the BGZF
    // packing.
    for (int i = 0; i < 200; ++i) {
        data.insert(data.end(), text.begin(), text.end());
    }
    // The result and the error text of pack_BGZF_blocks are not checked here.
    vorn::bgzf::pack_BGZF_blocks(packed, data, error);
    bgzf.add("block", Bytes(packed.begin(), packed.end()));
    Bytes corrupt(packed.begin(), packed.end());
    // XOR with 1 flips one bit, so the corrupt copy keeps the valid copy's length.
    corrupt[corrupt.size() - 6] ^= 0x01;  // inside the CRC
    bgzf.add("bad_crc", corrupt);
}

}  // namespace

// Exits with 2 on a wrong argument count. Otherwise it writes every target's folder in turn and
// returns 0, unless an exception from a write ends it first.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: fuzz_seed_corpus <folder>\n";
        return 2;
    }
    const fs::path root = argv[1];
    write_message_frames(root);
    write_called_reads(root);
    write_called_read_texts(root);
    write_internal_states(root);
    write_texts(root);
    return 0;
}
