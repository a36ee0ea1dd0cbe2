#pragma once
// A long-term signing identity of the Mac or of a phone, with the id and fingerprint of a public key.

#include "LinkCrypto.hpp"

#include <string>

namespace fb {

class LinkIdentity {
public:
    /// A new random key pair, compact-representable.
    static LinkIdentity generate();
    /// The identity of a stored 32-byte private key; anything else throws LinkError::malformed.
    static LinkIdentity restore(const Bytes& rawRepresentation);

    Bytes rawRepresentation() const { return key.raw(); }
    /// The 65-byte X9.63 public key.
    const Bytes& publicKey() const { return key.publicKey().bytes(); }
    std::string id() const { return id(publicKey()); }
    std::string fingerprint() const { return fingerprint(publicKey()); }
    /// ECDSA P-256 with SHA-256 over exactly the bytes, as 64 bytes r ‖ s.
    Bytes sign(const Bytes& message) const { return key.sign(message); }

    /// The first 16 bytes of SHA-256 of the key bytes, in lower-case hexadecimal (32 characters).
    static std::string id(const Bytes& key);
    /// The first 8 bytes of SHA-256 of the key bytes, in upper-case hexadecimal, in four groups of four.
    static std::string fingerprint(const Bytes& key);
    /// Whether the 64-byte signature by the 65-byte public key verifies over the bytes; false for every
    /// malformed input.
    static bool verify(const Bytes& signature, const Bytes& message, const Bytes& publicKey);

    crypto::P256PrivateKey key;

private:
    explicit LinkIdentity(crypto::P256PrivateKey key) : key(std::move(key)) {}
};

} // namespace fb
