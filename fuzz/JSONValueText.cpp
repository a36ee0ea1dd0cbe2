// JSONValue::parse on any bytes; what parses encodes, and parses back to the same value.

#include "FuzzSupport.hpp"

#include "FBCore/JSONValue.hpp"

#include <exception>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fb::JSONValue value;
    try {
        value = fb::JSONValue::parse(fb::fuzz::text(data, size));
    } catch (const std::exception&) {
        return 0;
    }
    auto encoded = value.encoded();
    auto again = fb::JSONValue::parse(encoded);
    fb::fuzz::require(again == value, "a parsed value encodes to text that parses to the same value");
    fb::fuzz::require(again.encoded() == encoded, "encoding is stable");
    fb::fuzz::require(again.hash() == value.hash(), "equal values hash alike");
    return 0;
}
