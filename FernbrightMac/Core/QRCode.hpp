#pragma once
// The QR code of a text at error correction level M, as its square of modules without the quiet zone.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace fb {

struct QRModules {
    /// Modules on a side.
    int width = 0;
    /// Row by row; true for a dark module.
    std::vector<bool> dark;

    bool at(int x, int y) const { return dark[std::size_t(y) * std::size_t(width) + std::size_t(x)]; }
    bool operator==(const QRModules&) const = default;
};

namespace QRCode {

/// The UTF-8 bytes of the text as one byte-mode code; none when they do not fit (2,331 bytes at most).
std::optional<QRModules> modules(std::string_view text);

} // namespace QRCode

} // namespace fb
