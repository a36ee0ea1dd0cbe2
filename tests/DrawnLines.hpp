#pragma once
// Text that git compares slowly, for tests of the diff's bounds.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace fb::test {

/// `count` lines each drawn from six short JSON lines: git's diff of two such files takes many seconds.
inline std::string drawnLines(int count, std::uint32_t seed) {
    static const std::array<std::string_view, 6> lines = {
        R"({"id":1,"ok":true})", R"({"id":2})", R"({"a":null})", R"({"b":[1,2]})", R"({"c":"x"})", "{}"};
    std::string text;
    for (int i = 0; i < count; ++i) {
        seed = seed * 1664525u + 1013904223u;
        text += lines[(seed >> 16) % lines.size()];
        text += '\n';
    }
    return text;
}

} // namespace fb::test
