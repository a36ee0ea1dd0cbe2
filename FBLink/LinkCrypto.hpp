#pragma once
// The phone link's cryptography: P-256 keys in their raw forms, ECDSA-SHA256 with raw r‖s signatures,
// ECDH, SHA-256, HMAC-SHA256, HKDF-SHA256, AES-256-GCM and secure random bytes. The only code that
// calls OpenSSL.

#include "FBCore/Values.hpp"

#include <cstddef>
#include <memory>
#include <optional>
#include <stdexcept>

struct evp_pkey_st;

namespace fb::crypto {

/// The cryptography library failed where no input could make it fail (out of memory, no entropy).
class CryptoError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// Bytes from the system's secure random source.
Bytes randomBytes(std::size_t count);

Bytes sha256(const Bytes& data);
Bytes hmacSHA256(const Bytes& key, const Bytes& data);
/// Equal length and equal bytes, compared in time that does not depend on where they differ.
bool constantTimeEqual(const Bytes& a, const Bytes& b);

/// HKDF-Extract with SHA-256; an empty salt stands for the hash length of zeros.
Bytes hkdfExtract(const Bytes& salt, const Bytes& inputKey);
/// HKDF-Expand with SHA-256, `length` at most 8160 bytes.
Bytes hkdfExpand(const Bytes& pseudoRandomKey, const Bytes& info, std::size_t length);

/// AES-256-GCM with a 12-byte nonce: the ciphertext followed by the 16-byte tag.
Bytes aesGCMSeal(const Bytes& key, const Bytes& nonce, const Bytes& aad, const Bytes& plaintext);
/// The plaintext, or none when the tag does not verify.
std::optional<Bytes> aesGCMOpen(const Bytes& key, const Bytes& nonce, const Bytes& aad, const Bytes& sealed);

/// A P-256 public key; its one form is the 65-byte X9.63 uncompressed point.
class P256PublicKey {
public:
    /// The key of 65 bytes 0x04 ‖ X ‖ Y naming a point of the curve other than infinity; else none.
    static std::optional<P256PublicKey> load(const Bytes& x963);

    const Bytes& bytes() const { return x963; }
    /// Whether the 64-byte r ‖ s signature verifies over SHA-256 of the message. Never throws.
    bool verify(const Bytes& signature, const Bytes& message) const;

private:
    friend class P256PrivateKey;
    P256PublicKey(std::shared_ptr<evp_pkey_st> key, Bytes x963)
        : key(std::move(key)), x963(std::move(x963)) {}

    std::shared_ptr<evp_pkey_st> key;
    Bytes x963;
};

/// A P-256 private key, for signing and for key agreement alike.
class P256PrivateKey {
public:
    /// A new random key whose public point has the smaller of Y and p − Y (compact-representable).
    static P256PrivateKey generate();
    /// The key of a 32-byte big-endian scalar d with 1 ≤ d < n; anything else throws LinkError::malformed.
    static P256PrivateKey fromRaw(const Bytes& raw);

    /// The 32-byte scalar.
    Bytes raw() const;
    const P256PublicKey& publicKey() const { return publicKey_; }
    /// ECDSA over SHA-256 of the message, as 64 bytes r ‖ s.
    Bytes sign(const Bytes& message) const;
    /// The ECDH shared secret with the peer: the 32-byte X coordinate.
    Bytes agree(const P256PublicKey& peer) const;

private:
    P256PrivateKey(std::shared_ptr<evp_pkey_st> key, P256PublicKey publicKey)
        : key(std::move(key)), publicKey_(std::move(publicKey)) {}

    std::shared_ptr<evp_pkey_st> key;
    P256PublicKey publicKey_;
};

} // namespace fb::crypto
