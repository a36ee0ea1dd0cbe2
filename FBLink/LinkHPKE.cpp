/*
 * Encrypts single messages with HPKE in base mode. seal combines a sender key pair with the
 * recipient's public key, and open repeats the derivation from the recipient's side. Both pass the
 * Diffie-Hellman value through sharedSecret and keySchedule, so they reach the same key and nonce
 * only when enc, the recipient's key and info agree byte for byte.
 */
#include "LinkHPKE.hpp"

#include <string_view>

namespace fb::hpke {

namespace {

using namespace crypto;

Bytes bytes(std::string_view text) {
    return Bytes(text.begin(), text.end());
}

Bytes join(std::initializer_list<const Bytes*> parts) {
    Bytes out;
    for (const Bytes* part : parts)
        out.insert(out.end(), part->begin(), part->end());
    return out;
}

/// "KEM" with the KEM id 0x0010, and "HPKE" with the KEM, KDF and AEAD ids 0x0010, 0x0001, 0x0002.
const Bytes kemSuite = {'K', 'E', 'M', 0x00, 0x10};
const Bytes hpkeSuite = {'H', 'P', 'K', 'E', 0x00, 0x10, 0x00, 0x01, 0x00, 0x02};
const Bytes version = bytes("HPKE-v1");

Bytes labeledExtract(const Bytes& suite, const Bytes& salt, std::string_view label, const Bytes& ikm) {
    Bytes name = bytes(label);
    return hkdfExtract(salt, join({&version, &suite, &name, &ikm}));
}

Bytes labeledExpand(const Bytes& suite, const Bytes& prk, std::string_view label, const Bytes& info,
                    std::size_t length) {
    // The output length goes in front as two big-endian bytes: 32 becomes 0x00 0x20.
    Bytes size = {static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)};
    Bytes name = bytes(label);
    return hkdfExpand(prk, join({&size, &version, &suite, &name, &info}), length);
}

/// The KEM's shared secret from the Diffie-Hellman value and enc ‖ pkR.
Bytes sharedSecret(const Bytes& dh, const Bytes& enc, const Bytes& recipientKey) {
    Bytes prk = labeledExtract(kemSuite, {}, "eae_prk", dh);
    return labeledExpand(kemSuite, prk, "shared_secret", join({&enc, &recipientKey}), 32);
}

struct Context {
    Bytes key;
    Bytes nonce; ///< the base nonce, which is the first message's nonce
};

Context keySchedule(const Bytes& shared, const Bytes& info) {
    // Mode 0 is base mode, which has no pre-shared key, so its id and the key itself enter as
    // empty inputs.
    const Bytes mode = {0x00};
    Bytes pskIDHash = labeledExtract(hpkeSuite, {}, "psk_id_hash", {});
    Bytes infoHash = labeledExtract(hpkeSuite, {}, "info_hash", info);
    Bytes context = join({&mode, &pskIDHash, &infoHash});
    // The shared secret is the salt here and the empty pre-shared key the input; the order is part
    // of the scheme.
    Bytes secret = labeledExtract(hpkeSuite, shared, "secret", {});
    return {labeledExpand(hpkeSuite, secret, "key", context, 32),
            labeledExpand(hpkeSuite, secret, "base_nonce", context, 12)};
}

} // namespace

Sealed seal(const P256PublicKey& recipient, const Bytes& info, const Bytes& aad, const Bytes& plaintext,
            const P256PrivateKey* ephemeral) {
    // The base nonce is used directly, so a fresh pair per message is what keeps key and nonce
    // from repeating. Passing the same ephemeral twice with one recipient and info repeats both.
    P256PrivateKey sender = ephemeral ? *ephemeral : P256PrivateKey::generate();
    Bytes enc = sender.publicKey().bytes();
    Context context = keySchedule(sharedSecret(sender.agree(recipient), enc, recipient.bytes()), info);
    return {std::move(enc), aesGCMSeal(context.key, context.nonce, aad, plaintext)};
}

std::optional<Bytes> open(const P256PrivateKey& recipient, const Bytes& enc, const Bytes& info,
                          const Bytes& aad, const Bytes& ciphertext) {
    auto sender = P256PublicKey::load(enc);
    // A malformed enc gives the same empty result as a failed tag.
    if (!sender) return std::nullopt;
    Context context =
        keySchedule(sharedSecret(recipient.agree(*sender), enc, recipient.publicKey().bytes()), info);
    return aesGCMOpen(context.key, context.nonce, aad, ciphertext);
}

} // namespace fb::hpke
