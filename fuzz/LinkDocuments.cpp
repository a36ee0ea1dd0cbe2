// The phone link's JSON documents as the link decodes them, the first byte picking the type: a call,
// an answer, a pairing request and a pairing verdict. What decodes must encode, and decode again to the
// same value and bytes.

#include "FuzzSupport.hpp"

#include "FBLink/LinkMessages.hpp"

#include <concepts>

namespace {

using namespace fb;

template <class T> void roundTrip(const Bytes& bytes) {
    T value;
    try {
        value = LinkCoding::decode<T>(bytes);
    } catch (const LinkError&) {
        return;
    }
    Bytes encoded = LinkCoding::encode(value);
    T again = LinkCoding::decode<T>(encoded);
    fuzz::require(LinkCoding::encode(again) == encoded, "a decoded document re-encodes to the same bytes");
    if constexpr (std::equality_comparable<T>) fuzz::require(again == value, "and decodes to the same value");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    Bytes bytes(data + 1, data + size);
    switch (data[0] % 4) {
    case 0: {
        std::pair<std::uint64_t, Request> call;
        try {
            call = LinkCoding::call(bytes);
        } catch (const LinkError&) {
            break;
        }
        roundTrip<LinkCall>(LinkCoding::encode(LinkCall{call.first, call.second}));
        break;
    }
    case 1:
        roundTrip<LinkAnswer>(bytes);
        break;
    case 2:
        roundTrip<PairAsk>(bytes);
        break;
    default:
        roundTrip<PairAnswer>(bytes);
        break;
    }
    return 0;
}
