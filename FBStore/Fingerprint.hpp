#pragma once
// A running 64-bit FNV-1a hash.

#include <cstdint>
#include <string_view>

namespace fb {

struct Fingerprint {
    std::uint64_t state = 0xcbf29ce484222325ull;

    /// Feeds the text's UTF-8 bytes in order.
    void add(std::string_view text) {
        for (unsigned char byte : text)
            state = (state ^ byte) * 0x100000001b3ull;
    }
};

} // namespace fb
