#pragma once

// Several reply frames in one fuzz input: the frames one after the other,
// separated by a marker that wire buffers do not hold in practice. A marker
// keeps a mutation inside one frame from shifting the frames after it, as a
// length prefix would.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace fuzz {

inline constexpr std::string_view FRAME_SEPARATOR = "\n--next-frame--\n";

/// The frames of @p size bytes at @p data; always at least one, possibly empty.
inline std::vector<std::string_view> split_frames(const uint8_t* data, size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    std::vector<std::string_view> frames;
    size_t start = 0;
    for (size_t marker = input.find(FRAME_SEPARATOR); marker != std::string_view::npos;
         marker = input.find(FRAME_SEPARATOR, start)) {
        frames.push_back(input.substr(start, marker - start));
        start = marker + FRAME_SEPARATOR.size();
    }
    frames.push_back(input.substr(start));
    return frames;
}

/// The input that split_frames() turns back into @p frames.
inline std::vector<uint8_t> join_frames(const std::vector<std::vector<uint8_t>>& frames) {
    std::vector<uint8_t> input;
    for (size_t i = 0; i < frames.size(); ++i) {
        if (i > 0) {
            input.insert(input.end(), FRAME_SEPARATOR.begin(), FRAME_SEPARATOR.end());
        }
        input.insert(input.end(), frames[i].begin(), frames[i].end());
    }
    return input;
}

}  // namespace fuzz
