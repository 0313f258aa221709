/*
 * Builds FlatBuffers messages by hand for tests. root_buffer writes a root table holding a
 * content-type tag and an optional content table. A ContentMaker callback builds that content on
 * the same builder. table_with_uint32 makes such a callback, frame_of wraps finished bytes in a
 * ZeroMQ frame, and has_field reads back which vtable slots a table stores.
 */
#include "wire_fixtures.h"

namespace ipc_test {

std::vector<uint8_t> root_buffer(uint8_t tag, const ContentMaker& make_content, const char* identifier) {
    flatbuffers::FlatBufferBuilder builder;
    // The content is finished before StartTable, because FlatBuffers cannot build a nested table
    // inside an open one. A null offset is skipped by AddOffset, so no content field is stored.
    const flatbuffers::Offset<void> content = make_content ? make_content(builder) : flatbuffers::Offset<void>();
    const auto start = builder.StartTable();
    // These are vtable offsets: 10 is field id 3 and 8 is field id 2. A tag of 0 equals its
    // default and is left out.
    builder.AddOffset(10, content);          // content
    builder.AddElement<uint8_t>(8, tag, 0);  // content_type
    builder.Finish(flatbuffers::Offset<flatbuffers::Table>(builder.EndTable(start)), identifier);
    // The bytes are copied out, since the builder's buffer dies on return.
    return {builder.GetBufferPointer(), builder.GetBufferPointer() + builder.GetSize()};
}

ContentMaker table_with_uint32(uint16_t slot, const uint32_t* value) {
    const bool present = value != nullptr;
    const uint32_t stored = present ? *value : 0;
    // The value is captured by copy, so the maker outlives *value.
    return [slot, present, stored](flatbuffers::FlatBufferBuilder& builder) {
        const auto start = builder.StartTable();
        if (present) {
            // Forced, so that a 0 is stored rather than left out.
            builder.ForceDefaults(true);
            builder.AddElement<uint32_t>(slot, stored, 0);
            builder.ForceDefaults(false);
        }
        return flatbuffers::Offset<void>(builder.EndTable(start));
    };
}

zmq::message_t frame_of(const std::vector<uint8_t>& bytes) {
    return zmq::message_t(bytes.data(), bytes.size());
}

bool has_field(const void* table, uint16_t field_id) {
    return static_cast<const flatbuffers::Table*>(table)->CheckField(
            static_cast<flatbuffers::voffset_t>(4 + 2 * field_id));
}

}  // namespace ipc_test
