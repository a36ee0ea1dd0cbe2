#pragma once
// The sealed session of one connection: every message is encrypted with HPKE to the other side's
// per-connection key, counted, and signed by the sender's identity; and the confirmation code.

#include "LinkIdentity.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace fb {

namespace LinkProtocol {
/// The bytes of "Fernbright/Link/1 " followed by the name.
Bytes label(std::string_view name);
} // namespace LinkProtocol

/// A fresh key-agreement key per connection attempt (phone) or per welcome (Mac); never stored.
struct LinkEphemeral {
    static LinkEphemeral generate() { return LinkEphemeral{crypto::P256PrivateKey::generate()}; }
    const Bytes& publicKey() const { return key.publicKey().bytes(); }

    crypto::P256PrivateKey key;
};

class SecureSession {
public:
    enum class Role : std::uint8_t { device = 68, host = 72 };

    SecureSession(Bytes id, Role role, LinkIdentity identity, LinkEphemeral ephemeral, Bytes peerKey,
                  crypto::P256PublicKey peerEphemeral);

    /// SHA-256 of the session label, the hello frame and the welcome frame, each as a field.
    static Bytes sessionID(const Bytes& helloFrame, const Bytes& welcomeFrame);

    const Bytes& id() const { return id_; }
    Role role() const { return role_; }
    const Bytes& peerKey() const { return peerKey_; }
    std::uint64_t sent() const { return sent_; }
    std::uint64_t received() const { return received_; }

    /// The next sealed frame of the payload; a failure changes no counter.
    Bytes seal(const Bytes& payload);
    /// The payload of the other side's next sealed frame, whose ciphertext may hold at most `limit`
    /// bytes. Throws LinkError (malformed, replayed, untrusted); a failure changes no counter.
    Bytes open(const Bytes& frame, std::size_t limit);
    /// Six digits in two groups of three, the same on both sides of one session.
    std::string code() const;

private:
    Bytes context(Role sender, std::uint64_t counter) const;

    Bytes id_;
    Role role_;
    LinkIdentity identity;
    LinkEphemeral ephemeral;
    Bytes peerKey_;
    crypto::P256PublicKey peerEphemeral;
    std::uint64_t sent_ = 0;
    std::uint64_t received_ = 0;
};

} // namespace fb
