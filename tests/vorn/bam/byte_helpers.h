#pragma once

// Little-endian byte access for building and damaging BAM, BGZF and BAI fixtures in tests.

#include <cstdint>
#include <cstring>
#include <vector>

namespace bam_test {

// The standard empty BGZF block that ends every BAM file.
inline const std::vector<uint8_t> END_OF_FILE_BLOCK{0x1f, 0x8b, 0x08, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00, 0xff,
                                                    0x06, 0x00, 0x42, 0x43, 0x02, 0x00, 0x1b, 0x00, 0x03, 0x00,
                                                    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};

template <typename T>
T value_at(const std::vector<char>& bytes, size_t offset) {
    T value;
    std::memcpy(&value, bytes.data() + offset, sizeof(T));
    return value;
}

template <typename T>
void set_value_at(std::vector<char>& bytes, size_t offset, T value) {
    std::memcpy(bytes.data() + offset, &value, sizeof(T));
}

template <typename T>
void append_value(std::vector<char>& bytes, T value) {
    const auto* raw = reinterpret_cast<const char*>(&value);
    bytes.insert(bytes.end(), raw, raw + sizeof(T));
}

}  // namespace bam_test
