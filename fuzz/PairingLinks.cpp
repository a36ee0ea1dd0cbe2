// What the phone reads from a QR code: the first byte picks the reader. A pairing link gives an offer
// whose own link reads back to it; base64url text gives bytes that encode to text reading back to them;
// URL text gives its parts and query items.

#include "FuzzSupport.hpp"

#include "FBLink/LinkBytes.hpp"
#include "FBLink/PairingOffer.hpp"
#include "FBLink/URLComponents.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    auto text = fb::fuzz::text(data + 1, size - 1);
    switch (data[0] % 3) {
    case 0:
        if (auto offer = fb::PairingOffer::fromLink(text))
            fb::fuzz::require(fb::PairingOffer::fromLink(offer->link()) == offer,
                              "an offer's link reads back to it");
        break;
    case 1:
        if (auto bytes = fb::bytesFromBase64URL(text)) {
            fb::fuzz::require(fb::bytesFromBase64URL(fb::base64URL(*bytes)) == bytes,
                              "encoded bytes decode to themselves");
        }
        break;
    default:
        if (auto url = fb::URLComponents::parse(text)) (void)url->queryItems();
        break;
    }
    return 0;
}
