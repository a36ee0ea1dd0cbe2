#pragma once
// Checks shared by the host protocol tests: JSON text in, value out, the same text back.

#include "FBCore/Coding.hpp"

#include <gtest/gtest.h>

#include <concepts>
#include <string_view>

namespace fb::test {

/// `text` is the wire form with sorted keys; the value must come back from it, write it again
/// unchanged and survive the store's channel too.
template <class T> void expectRoundTrip(std::string_view text, const T& expected) {
    SCOPED_TRACE(text);
    T value = fromJsonText<T>(text, DateChannel::wire);
    EXPECT_EQ(toJsonText(value, DateChannel::wire), text);
    EXPECT_EQ(toJsonText(expected, DateChannel::wire), text);
    T stored = fromJson<T>(toJson(value, DateChannel::store), DateChannel::store);
    EXPECT_EQ(toJsonText(stored, DateChannel::wire), text);
    if constexpr (std::equality_comparable<T>) {
        EXPECT_EQ(value, expected);
        EXPECT_EQ(stored, expected);
    }
}

/// Reading `text` must fail; `reason` is the expected description and `path` the failing member.
template <class T>
void expectDecodeFailure(std::string_view text, std::string_view path, std::string_view reason = {}) {
    SCOPED_TRACE(text);
    try {
        fromJsonText<T>(text, DateChannel::wire);
        ADD_FAILURE() << "read succeeded";
    } catch (const DecodeError& error) {
        EXPECT_EQ(error.path(), path);
        if (!reason.empty()) {
            EXPECT_EQ(error.reason(), reason);
        }
    }
}

} // namespace fb::test
