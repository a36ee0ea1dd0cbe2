#pragma once
// The round trip of JSON-coded records: what decodes must encode, and decode again to the same value
// and the same text.

#include "FuzzSupport.hpp"

#include "FBCore/Coding.hpp"

#include <concepts>
#include <exception>
#include <string>

namespace fb::fuzz {

/// Checks the round trip from text; text that does not decode is left alone.
template <class T> void roundTrip(std::string_view text, DateChannel channel) {
    T value;
    try {
        value = fromJsonText<T>(text, channel);
    } catch (const std::exception&) {
        return;
    }
    auto encoded = toJsonText(value, channel);
    auto again = fromJsonText<T>(encoded, channel);
    require(toJsonText(again, channel) == encoded, "a decoded record re-encodes to the same text");
    if constexpr (std::equality_comparable<T>) require(again == value, "and decodes to the same value");
}

} // namespace fb::fuzz
