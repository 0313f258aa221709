#include "testing/server_catalogue.h"

#include "ipc_tools/protocol_version.h"

namespace test_server {

namespace {

template <typename T>
flatbuffers::Offset<flatbuffers::Vector<flatbuffers::Offset<T>>> vector_or_absent(
        flatbuffers::FlatBufferBuilder& builder, const std::vector<flatbuffers::Offset<T>>& items) {
    return items.empty() ? 0 : builder.CreateVector(items);
}

ipc_tools::Message finish(flatbuffers::FlatBufferBuilder& builder, zorvan_ipc::Content type,
                          flatbuffers::Offset<void> content) {
    zorvan_ipc::FinishMessageDataBuffer(
            builder, zorvan_ipc::CreateMessageData(builder, &ipc_tools::current_version(), 0, type, content));
    return ipc_tools::Message(builder);
}

}  // namespace

ipc_tools::Message config_data_reply(const std::vector<OfferedConfig>& configs,
                                     const std::vector<OfferedIndex>& indices,
                                     const std::vector<OfferedBarcodeKit>& barcode_kits) {
    flatbuffers::FlatBufferBuilder builder;
    std::vector<flatbuffers::Offset<zorvan_ipc::ConfigDetailsData>> config_offsets;
    for (const auto& config : configs) {
        config_offsets.push_back(zorvan_ipc::CreateConfigDetailsDataDirect(
                builder, config.model_stride, config.config_name.c_str(), config.model_type.c_str(),
                config.model_version_id.c_str(), config.duplex));
    }
    std::vector<flatbuffers::Offset<zorvan_ipc::AlignmentIndexData>> index_offsets;
    for (const auto& index : indices) {
        index_offsets.push_back(zorvan_ipc::CreateAlignmentIndexData(builder, builder.CreateString(index.index_file),
                                                                     builder.CreateString(index.sam_header)));
    }
    std::vector<flatbuffers::Offset<zorvan_ipc::BarcodeKitDefinition>> kit_offsets;
    for (const auto& kit : barcode_kits) {
        kit_offsets.push_back(zorvan_ipc::CreateBarcodeKitDefinitionDirect(
                builder, kit.kit_name.c_str(), kit.is_both_ends, kit.naming_flag, kit.first_index, kit.last_index,
                kit.name_format.c_str()));
    }
    const auto content = zorvan_ipc::CreateConfigData(builder, vector_or_absent(builder, config_offsets),
                                                      vector_or_absent(builder, index_offsets), 0,
                                                      vector_or_absent(builder, kit_offsets));
    return finish(builder, zorvan_ipc::Content::ConfigData, content.Union());
}

ipc_tools::Message statistics_reply(const ServerCounts& counts) {
    flatbuffers::FlatBufferBuilder builder;
    std::vector<flatbuffers::Offset<zorvan_ipc::ClientStatsData>> client_offsets;
    for (const auto& client : counts.clients) {
        client_offsets.push_back(
                zorvan_ipc::CreateClientStatsData(builder, client.input_read_count, client.output_read_count));
    }
    const auto content = zorvan_ipc::CreateServerStats(builder, counts.lifetime_reads_in, counts.lifetime_reads_out,
                                                       counts.period_reads_in, counts.period_reads_out,
                                                       vector_or_absent(builder, client_offsets));
    return finish(builder, zorvan_ipc::Content::ServerStats, content.Union());
}

std::vector<uint8_t> frame_bytes(ipc_tools::Message message) {
    zmq::message_t frame;
    message.transfer_to_zmq(frame);
    const auto* data = static_cast<const uint8_t*>(frame.data());
    return {data, data + frame.size()};
}

}  // namespace test_server
