#pragma once
// HPKE (RFC 9180) in base mode with DHKEM(P-256, HKDF-SHA256), HKDF-SHA256 and AES-256-GCM, one
// message per context: every seal makes a new encapsulation and uses the context's first nonce.

#include "LinkCrypto.hpp"

#include <optional>

namespace fb::hpke {

struct Sealed {
    Bytes enc;        ///< the encapsulated key: the sender's ephemeral public key, 65 bytes
    Bytes ciphertext; ///< the payload and its 16-byte tag
};

/// Seals one message to the recipient. The sender's ephemeral key is fresh unless a test gives one.
Sealed seal(const crypto::P256PublicKey& recipient, const Bytes& info, const Bytes& aad,
            const Bytes& plaintext, const crypto::P256PrivateKey* ephemeral = nullptr);

/// Opens one message sealed to the recipient; none when the encapsulated key does not load or the tag
/// does not verify.
std::optional<Bytes> open(const crypto::P256PrivateKey& recipient, const Bytes& enc, const Bytes& info,
                          const Bytes& aad, const Bytes& ciphertext);

} // namespace fb::hpke
