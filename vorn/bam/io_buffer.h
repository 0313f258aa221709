#pragma once

/**
 * @file io_buffer.h
 * @brief Bounds-checked little-endian cursors over byte buffers owned by the caller.
 *
 * BAM, BGZF and BAI data are little-endian on disk; every read or write checks the room
 * left before touching memory, so a short or hostile buffer raises an exception instead
 * of reading or writing past its end.
 */

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <type_traits>

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "BAM data is little-endian; this code copies values as the host holds them");

namespace vorn::bam::io {

/** A read cursor over bytes that the caller owns; every read advances @c position. */
struct IOBuffer {
    const char* data = nullptr;  ///< first byte, read only
    uint64_t size = 0;           ///< number of bytes
    uint64_t position = 0;       ///< offset of the next byte to read
};

/** A write cursor over a fixed region that the caller owns; every write advances @c position. */
struct WriteBuffer {
    char* data = nullptr;
    uint64_t size = 0;
    uint64_t position = 0;
};

/** @throws std::runtime_error "Hit end of buffer while extracting data" when fewer than
 *          @p count bytes are left. */
inline void require_readable(const IOBuffer& buffer, uint64_t count) {
    if (buffer.position > buffer.size || count > buffer.size - buffer.position) {
        throw std::runtime_error("Hit end of buffer while extracting data");
    }
}

/** Copies the next @p count bytes to @p out. @throws as require_readable(). */
inline void read_bytes(IOBuffer& buffer, void* out, uint64_t count) {
    require_readable(buffer, count);
    if (count > 0) {
        std::memcpy(out, buffer.data + buffer.position, count);
    }
    buffer.position += count;
}

/** Reads one little-endian integer or float. @throws as require_readable(). */
template <typename T>
T read_value(IOBuffer& buffer) {
    static_assert(std::is_arithmetic_v<T>, "only plain numbers have a fixed byte form");
    T value{};
    read_bytes(buffer, &value, sizeof(T));
    return value;
}

/** Copies @p count bytes from @p bytes to the cursor.
 *  @throws std::runtime_error "Hit end of buffer while writing data" when the region is too short. */
inline void write_bytes(WriteBuffer& buffer, const void* bytes, uint64_t count) {
    if (buffer.position > buffer.size || count > buffer.size - buffer.position) {
        throw std::runtime_error("Hit end of buffer while writing data");
    }
    if (count > 0) {
        std::memcpy(buffer.data + buffer.position, bytes, count);
    }
    buffer.position += count;
}

/** Writes one little-endian integer or float. @throws as write_bytes(). */
template <typename T>
void write_value(WriteBuffer& buffer, T value) {
    static_assert(std::is_arithmetic_v<T>, "only plain numbers have a fixed byte form");
    write_bytes(buffer, &value, sizeof(T));
}

}  // namespace vorn::bam::io
