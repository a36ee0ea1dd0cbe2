#pragma once
// JSON coding of the link's unsigned numbers (ports, call ids): a whole number within the type's range;
// negative, fractional or larger numbers do not read.

#include "FBCore/Coding.hpp"

#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>

namespace fb {

template <class U>
requires(std::is_same_v<U, std::uint16_t> || std::is_same_v<U, std::uint64_t>) struct Coder<U> {
    static Json encode(U v, DateChannel) { return static_cast<std::uint64_t>(v); }
    static U decode(const Json& j, DateChannel) {
        constexpr std::uint64_t max = std::numeric_limits<U>::max();
        if (j.is_number_unsigned()) {
            auto u = j.get<std::uint64_t>();
            if (u > max) throw DecodeError("number out of range");
            return static_cast<U>(u);
        }
        if (j.is_number_integer()) throw DecodeError("number out of range");
        if (j.is_number_float()) {
            double d = j.get<double>();
            // max + 1 is a power of two, so exact as a double.
            constexpr double limit = static_cast<double>(max / 2 + 1) * 2.0;
            if (!std::isfinite(d) || d != std::trunc(d)) throw DecodeError("expected a whole number");
            if (d < 0 || d >= limit) throw DecodeError("number out of range");
            return static_cast<U>(d);
        }
        detail::wrongForm("a number", j);
    }
};

} // namespace fb
