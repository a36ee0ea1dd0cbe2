#pragma once
// The scalar value types records are made of: UUID, Date and Bytes.

#include <array>
#include <compare>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fb {

/// 128-bit identifier; written as 36 upper-case hexadecimal characters with hyphens.
struct UUID {
    std::array<std::uint8_t, 16> bytes{};

    static UUID random();
    /// Accepts the 8-4-4-4-12 form in either case; anything else gives nothing.
    static std::optional<UUID> parse(std::string_view text);
    std::string string() const;

    auto operator<=>(const UUID&) const = default;
};

/// An instant, held as seconds since 2001-01-01 00:00:00 UTC (the wire channel's own unit).
struct Date {
    static constexpr double referenceSince1970 = 978307200.0;
    double sinceReference = 0;

    static Date now();
    static Date fromUnixSeconds(double s) { return Date{s - referenceSince1970}; }
    double unixSeconds() const { return sinceReference + referenceSince1970; }
    Date adding(double seconds) const { return Date{sinceReference + seconds}; }
    double secondsSince(Date other) const { return sinceReference - other.sinceReference; }

    auto operator<=>(const Date&) const = default;
};

/// Raw bytes; written as padded base64.
using Bytes = std::vector<std::uint8_t>;

std::string base64Encode(const Bytes& bytes);
std::optional<Bytes> base64Decode(std::string_view text);

} // namespace fb

template <> struct std::hash<fb::UUID> {
    std::size_t operator()(const fb::UUID& id) const noexcept {
        std::uint64_t a = 0, b = 0;
        for (int i = 0; i < 8; ++i)
            a = (a << 8) | id.bytes[i];
        for (int i = 8; i < 16; ++i)
            b = (b << 8) | id.bytes[i];
        return std::hash<std::uint64_t>{}(a ^ (b * 0x9E3779B97F4A7C15ull));
    }
};
