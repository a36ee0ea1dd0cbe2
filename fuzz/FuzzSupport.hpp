#pragma once
// What the fuzz targets share: the input as text, cutting it into parts, and failing a check.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

namespace fb::fuzz {

inline std::string_view text(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

/// The input cut at every NUL byte, so one input can feed several arguments.
inline std::vector<std::string_view> parts(std::string_view input, std::size_t count) {
    std::vector<std::string_view> out;
    while (out.size() + 1 < count) {
        auto cut = input.find('\0');
        if (cut == std::string_view::npos) break;
        out.push_back(input.substr(0, cut));
        input.remove_prefix(cut + 1);
    }
    out.push_back(input);
    out.resize(count);
    return out;
}

/// The input cut into binary parts, each behind its length as two big-endian bytes; the last part is
/// what remains once `count - 1` parts are cut (or fewer, when the input runs out).
inline std::vector<std::string_view> sized(std::string_view input, std::size_t count) {
    std::vector<std::string_view> out;
    while (out.size() + 1 < count && input.size() >= 2) {
        std::size_t length =
            (static_cast<unsigned char>(input[0]) << 8) | static_cast<unsigned char>(input[1]);
        input.remove_prefix(2);
        out.push_back(input.substr(0, length));
        input.remove_prefix(std::min(length, input.size()));
    }
    out.push_back(input);
    return out;
}

/// A broken invariant is a finding: it aborts, so libFuzzer keeps the input.
inline void require(bool holds, const char* what) {
    if (holds) return;
    std::fprintf(stderr, "fuzz check failed: %s\n", what);
    std::abort();
}

} // namespace fb::fuzz
