/*
 * Builds the flatbuffer replies that carry the catalogue. `config_data_reply` writes each offered
 * config, alignment index and barcode kit as a table into one builder, then assembles a
 * `ConfigData` from the three offset vectors. `statistics_reply` does the same for the per-client
 * counts inside a `ServerStats`. Every child table is created before the table that refers to it,
 * as the flatbuffers builder requires. Both replies are completed by `testkit::finish_message`
 * with the matching content union type.
 */
#include "testing/server_catalogue.h"

#include "testing/called_blocks.h"

namespace test_server {

namespace {

// An empty list yields a null offset, so the field is left absent rather than present and empty; a
// reader of the reply then gets `nullptr` for it. The header promises exactly this for empty
// lists.
template <typename T>
flatbuffers::Offset<flatbuffers::Vector<flatbuffers::Offset<T>>> vector_or_absent(
        flatbuffers::FlatBufferBuilder& builder, const std::vector<flatbuffers::Offset<T>>& items) {
    return items.empty() ? 0 : builder.CreateVector(items);
}

}  // namespace

ipc_tools::Message config_data_reply(const std::vector<OfferedConfig>& configs,
                                     const std::vector<OfferedIndex>& indices,
                                     const std::vector<OfferedBarcodeKit>& barcode_kits) {
    flatbuffers::FlatBufferBuilder builder;
    std::vector<flatbuffers::Offset<zorvan_ipc::ConfigDetailsData>> config_offsets;
    for (const auto& config : configs) {
        // The `Direct` builder variant copies the contents of the `std::string` fields into the
        // buffer, so the `c_str()` pointers need only live for this call.
        config_offsets.push_back(zorvan_ipc::CreateConfigDetailsDataDirect(
                builder, config.model_stride, config.config_name.c_str(), config.model_type.c_str(),
                config.model_version_id.c_str(), config.duplex));
    }
    std::vector<flatbuffers::Offset<zorvan_ipc::AlignmentIndexData>> index_offsets;
    for (const auto& index : indices) {
        // The two strings are created as arguments, before the index table is started, because
        // flatbuffers does not allow building a string inside an open table.
        index_offsets.push_back(zorvan_ipc::CreateAlignmentIndexData(builder, builder.CreateString(index.index_file),
                                                                     builder.CreateString(index.sam_header)));
    }
    std::vector<flatbuffers::Offset<zorvan_ipc::BarcodeKitDefinition>> kit_offsets;
    for (const auto& kit : barcode_kits) {
        kit_offsets.push_back(zorvan_ipc::CreateBarcodeKitDefinitionDirect(
                builder, kit.kit_name.c_str(), kit.is_both_ends, kit.naming_flag, kit.first_index, kit.last_index,
                kit.name_format.c_str()));
    }
    // The third field of `ConfigData` is always left absent (0). The offset vectors are created
    // here, after all their elements.
    const auto content = zorvan_ipc::CreateConfigData(builder, vector_or_absent(builder, config_offsets),
                                                      vector_or_absent(builder, index_offsets), 0,
                                                      vector_or_absent(builder, kit_offsets));
    return testkit::finish_message(builder, zorvan_ipc::Content::ConfigData, content.Union());
}

ipc_tools::Message statistics_reply(const ServerCounts& counts) {
    flatbuffers::FlatBufferBuilder builder;
    std::vector<flatbuffers::Offset<zorvan_ipc::ClientStatsData>> client_offsets;
    for (const auto& client : counts.clients) {
        client_offsets.push_back(
                zorvan_ipc::CreateClientStatsData(builder, client.input_read_count, client.output_read_count));
    }
    // Counts go in the order: lifetime in, lifetime out, period in, period out; the client list is
    // absent when `counts.clients` is empty.
    const auto content = zorvan_ipc::CreateServerStats(builder, counts.lifetime_reads_in, counts.lifetime_reads_out,
                                                       counts.period_reads_in, counts.period_reads_out,
                                                       vector_or_absent(builder, client_offsets));
    return testkit::finish_message(builder, zorvan_ipc::Content::ServerStats, content.Union());
}

}  // namespace test_server
