/*
 * Makes and restores P-256 signing identities, shortens public keys to readable names through
 * SHA-256, and checks signatures with a plain yes or no.
 */
#include "LinkIdentity.hpp"

#include "LinkBytes.hpp"

#include <algorithm>
#include <cctype>

namespace fb {

LinkIdentity LinkIdentity::generate() {
    return LinkIdentity(crypto::P256PrivateKey::generate());
}

LinkIdentity LinkIdentity::restore(const Bytes& rawRepresentation) {
    return LinkIdentity(crypto::P256PrivateKey::fromRaw(rawRepresentation));
}

std::string LinkIdentity::id(const Bytes& key) {
    Bytes digest = crypto::sha256(key);
    std::string text = hex(Bytes(digest.begin(), digest.begin() + 16));
    // The hexadecimal digits come in upper case, as the fingerprint keeps them, so the id lowers
    // them.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

std::string LinkIdentity::fingerprint(const Bytes& key) {
    Bytes digest = crypto::sha256(key);
    std::string digits = hex(Bytes(digest.begin(), digest.begin() + 8));
    // Eight bytes give 16 digits: 1A2B3C4D5E6F7081 becomes 1A2B 3C4D 5E6F 7081.
    return digits.substr(0, 4) + " " + digits.substr(4, 4) + " " + digits.substr(8, 4) + " " +
           digits.substr(12, 4);
}

bool LinkIdentity::verify(const Bytes& signature, const Bytes& message, const Bytes& publicKey) {
    try {
        auto key = crypto::P256PublicKey::load(publicKey);
        return key && key->verify(signature, message);
    } catch (const std::exception&) {
        return false;
    }
}

} // namespace fb
