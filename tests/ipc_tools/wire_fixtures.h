#pragma once

// Hand-made wire buffers, including ones this library would never build.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <flatbuffers/flatbuffers.h>
#include <zmq.hpp>

namespace ipc_test {

using ContentMaker = std::function<flatbuffers::Offset<void>(flatbuffers::FlatBufferBuilder&)>;

/// A finished buffer whose root MessageData has the raw content tag @p tag and,
/// when @p make_content is given, the table it makes as content.
std::vector<uint8_t> root_buffer(uint8_t tag, const ContentMaker& make_content = nullptr,
                                 const char* identifier = "0020");

/// A table holding one uint32 field at vtable slot @p slot, or none when @p value is absent.
ContentMaker table_with_uint32(uint16_t slot, const uint32_t* value);

/// A received frame holding a copy of @p bytes.
zmq::message_t frame_of(const std::vector<uint8_t>& bytes);

/// Whether @p table stores the field of vtable slot 4 + 2 * @p field_id.
bool has_field(const void* table, uint16_t field_id);

}  // namespace ipc_test
