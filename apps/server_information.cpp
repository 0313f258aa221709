#include "apps/server_information.h"

#include <stdexcept>

// RapidJSON 1.1's stacks add an offset to their null pointer before their
// first allocation; harmless, but undefined, and so fatal under clang's
// undefined-behaviour checks, which the fuzz build runs with.
#ifdef __clang__
#pragma clang attribute push(__attribute__((no_sanitize("pointer-overflow"))), apply_to = function)
#endif
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#ifdef __clang__
#pragma clang attribute pop
#endif

namespace apps::server_query {

namespace {

using JsonWriter = rapidjson::Writer<rapidjson::StringBuffer>;

const std::string MEMBER_NAME = "ServerInformation";

// Receives the reader's events and hands the writer those of the member's
// value. Containers are counted, never descended into by calls, so that the
// stack stays flat whatever the nesting.
class MemberFilter : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, MemberFilter> {
public:
    explicit MemberFilter(JsonWriter& writer) : m_writer(writer) {}

    /** Whether the text was an object holding the member; meaningful once the reader succeeded. */
    bool found() const { return m_phase == Phase::written; }

    bool Null() {
        return scalar([this] { return m_writer.Null(); });
    }
    bool Bool(bool value) {
        return scalar([&] { return m_writer.Bool(value); });
    }
    bool Int(int value) {
        return scalar([&] { return m_writer.Int(value); });
    }
    bool Uint(unsigned value) {
        return scalar([&] { return m_writer.Uint(value); });
    }
    bool Int64(int64_t value) {
        return scalar([&] { return m_writer.Int64(value); });
    }
    bool Uint64(uint64_t value) {
        return scalar([&] { return m_writer.Uint64(value); });
    }
    bool Double(double value) {
        return scalar([&] { return m_writer.Double(value); });
    }
    bool String(const char* text, rapidjson::SizeType length, bool copy) {
        return scalar([&] { return m_writer.String(text, length, copy); });
    }

    bool StartObject() {
        if (m_depth == 0) {
            m_top_level_object = true;
        }
        return open([this] { return m_writer.StartObject(); });
    }
    bool Key(const char* text, rapidjson::SizeType length, bool copy) {
        if (m_phase == Phase::writing) {
            return m_writer.Key(text, length, copy);
        }
        if (m_phase == Phase::looking && m_top_level_object && m_depth == 1 &&
            MEMBER_NAME.compare(0, std::string::npos, text, length) == 0) {
            m_phase = Phase::writing;
        }
        return true;
    }
    bool EndObject(rapidjson::SizeType members) {
        return close([&] { return m_writer.EndObject(members); });
    }
    bool StartArray() {
        return open([this] { return m_writer.StartArray(); });
    }
    bool EndArray(rapidjson::SizeType elements) {
        return close([&] { return m_writer.EndArray(elements); });
    }

private:
    enum class Phase { looking, writing, written };

    // The member's value sits at depth 1, inside the top-level object.
    static constexpr size_t MEMBER_DEPTH = 1;

    template <typename Write>
    bool scalar(Write&& write) {
        if (m_phase != Phase::writing) {
            return true;
        }
        if (m_depth == MEMBER_DEPTH) {
            m_phase = Phase::written;
        }
        return write();
    }

    template <typename Write>
    bool open(Write&& write) {
        ++m_depth;
        return m_phase != Phase::writing || write();
    }

    template <typename Write>
    bool close(Write&& write) {
        --m_depth;
        if (m_phase != Phase::writing) {
            return true;
        }
        if (m_depth == MEMBER_DEPTH) {
            m_phase = Phase::written;
        }
        return write();
    }

    JsonWriter& m_writer;
    Phase m_phase = Phase::looking;
    size_t m_depth = 0;
    bool m_top_level_object = false;
};

}  // namespace

std::string extract_server_information(const std::string& internal_state) {
    rapidjson::StringBuffer buffer;
    JsonWriter writer(buffer);
    MemberFilter filter(writer);
    // Read as it stands: no byte-order mark or other bytes before the text.
    rapidjson::MemoryStream input(internal_state.data(), internal_state.size());
    rapidjson::Reader reader;
    // The iterative parser keeps its own stack on the heap.
    const bool parsed = !reader.Parse<rapidjson::kParseIterativeFlag>(input, filter).IsError();
    if (!parsed || !filter.found()) {
        throw std::runtime_error("ServerInformation field not found in internal state json.");
    }
    return std::string(buffer.GetString(), buffer.GetSize());
}

}  // namespace apps::server_query
