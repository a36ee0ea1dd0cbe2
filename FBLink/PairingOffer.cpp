/*
 * Converts a pairing offer to its link text and back. Writing and reading use the same field
 * order: version, key, name, endpoint count, endpoints, secret, expiry. Writing checks nothing,
 * while reading rejects anything outside the limits, so a change to one side needs the same change
 * in the other.
 */
#include "PairingOffer.hpp"

#include "LinkBytes.hpp"
#include "LinkCrypto.hpp"
#include "LinkError.hpp"
#include "URLComponents.hpp"

#include "FBCore/Unicode.hpp"

#include <cmath>

namespace fb {

namespace {

constexpr std::uint8_t linkVersion = 1;
constexpr std::size_t maxEndpoints = 8;
constexpr std::size_t maxLinkBytes = 4096;
constexpr std::string_view prefix = "fernbright://pair?d=";

// Drops the fraction, so 12.9 becomes 12. The negated test also sends NaN to 0, and values from
// 2^64 up are capped, because converting them to an integer would be undefined.
std::uint64_t wholeSecondsSince1970(Date date) {
    double seconds = std::trunc(date.unixSeconds());
    if (!(seconds > 0)) return 0;
    if (seconds >= 18446744073709551616.0) return UINT64_MAX;
    return static_cast<std::uint64_t>(seconds);
}

PairingOffer readLinkBytes(Bytes bytes) {
    ByteReader reader(std::move(bytes));
    if (reader.byte() != linkVersion) throw LinkError::malformed();
    PairingOffer offer;
    offer.hostKey = reader.field(65);
    offer.hostName = reader.text(200);
    std::uint8_t count = reader.byte();
    for (std::uint8_t i = 0; i < count; ++i) {
        LinkEndpoint endpoint;
        endpoint.host = reader.text(253);
        endpoint.port = reader.u16();
        if (!LinkEndpoint::isPlausible(endpoint.host) || endpoint.port == 0) throw LinkError::malformed();
        offer.endpoints.push_back(std::move(endpoint));
    }
    offer.secret = reader.field(32);
    offer.expiresAt = Date::fromUnixSeconds(static_cast<double>(reader.u64()));
    reader.finish();
    // The key and the secret must have their exact lengths, and the key must also load as a P-256
    // public key. The count is judged only after its endpoints have been read.
    if (offer.hostKey.size() != 65 || offer.secret.size() != 32 || count < 1 || count > maxEndpoints ||
        !crypto::P256PublicKey::load(offer.hostKey))
        throw LinkError::malformed();
    return offer;
}

} // namespace

Bytes PairingOffer::newSecret() {
    return crypto::randomBytes(32);
}

std::string PairingOffer::link() const {
    ByteWriter writer;
    writer.byte(linkVersion);
    writer.field(hostKey);
    writer.text(hostName);
    // Endpoints past the eighth are left out, so ten give a count of 8; none gives 0, which
    // fromLink rejects.
    std::size_t count = std::min(endpoints.size(), maxEndpoints);
    writer.byte(static_cast<std::uint8_t>(count));
    for (std::size_t i = 0; i < count; ++i) {
        writer.text(endpoints[i].host);
        writer.u16(endpoints[i].port);
    }
    writer.field(secret);
    writer.u64(wholeSecondsSince1970(expiresAt));
    return std::string(prefix) + base64URL(writer.data);
}

std::optional<PairingOffer> PairingOffer::fromLink(std::string_view link) {
    std::string_view text = unicode::trimmed(link, unicode::isBlankOrNewline);
    if (text.size() > maxLinkBytes) return std::nullopt;
    auto url = URLComponents::parse(text);
    if (!url || url->scheme != scheme || url->host != "pair") return std::nullopt;
    std::optional<std::string> data;
    // The first "d" item decides; later ones are ignored.
    for (const auto& item : url->queryItems()) {
        if (item.name != "d") continue;
        data = item.value;
        break;
    }
    if (!data) return std::nullopt;
    auto bytes = bytesFromBase64URL(*data);
    if (!bytes) return std::nullopt;
    try {
        return readLinkBytes(std::move(*bytes));
    } catch (const LinkError&) {
        return std::nullopt;
    }
}

} // namespace fb
