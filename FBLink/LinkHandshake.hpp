#pragma once
// The opening of a connection: the phone's signed hello, the Mac's signed welcome or refusal, and the
// sealed sessions both sides take from them.

#include "LinkError.hpp"
#include "SecureSession.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace fb {

enum class LinkPurpose : std::uint8_t {
    session = 1, ///< a paired phone opens a session
    pair = 2,    ///< a phone that read a pairing link asks to pair
};

/// The phone's first frame: who it is, its per-connection key, a nonce, and for pairing the proof that
/// it read the QR code. A pairing hello is 281 bytes, a session hello 249.
struct Hello {
    LinkPurpose purpose = LinkPurpose::session;
    Bytes deviceKey; ///< the phone's 65-byte public signing key
    Bytes ephemeral; ///< the phone's 65-byte per-connection public key
    Bytes nonce;     ///< 32 random bytes
    Bytes proof;     ///< 32 bytes for pairing, empty for a session
    Bytes frame;     ///< the whole frame as sent or received

    /// The id under which the Mac knows the phone.
    std::string device() const { return LinkIdentity::id(deviceKey); }
    /// What the Mac remembers to refuse a repeated pairing hello.
    const Bytes& replayKey() const { return nonce; }

    /// A signed hello. A proof is made whenever a secret is given; callers give one exactly for pairing.
    static Hello make(LinkPurpose purpose, const LinkIdentity& identity, const LinkEphemeral& ephemeral,
                      const std::optional<Bytes>& secret);
    /// Parses and verifies a hello: LinkError::refused with `version` for another version, malformed for
    /// a frame of the wrong form, untrusted for a signature that does not verify.
    static Hello fromFrame(const Bytes& frame);
    /// The frame without its signature field.
    static Bytes body(LinkPurpose purpose, const Bytes& deviceKey, const Bytes& ephemeral, const Bytes& nonce,
                      const Bytes& proof);

    /// Whether this pairing hello proves, in constant time, that the phone read the link's secret.
    bool proves(const Bytes& secret) const;
};

namespace Handshake {

struct Welcome {
    Bytes frame;           ///< 174 bytes
    SecureSession session; ///< the Mac's side
};

/// The Mac's welcome to a verified hello, and its session.
Welcome welcome(const Hello& hello, const LinkIdentity& identity);
/// The Mac's signed refusal of the hello bytes as received (also of a hello that did not parse).
Bytes refusal(const Bytes& helloFrame, Refusal reason, const LinkIdentity& identity);
/// The phone's session from the Mac's answer to its hello; a signed refusal throws LinkError::refused.
SecureSession accept(const Bytes& answer, const Hello& hello, const LinkIdentity& identity,
                     const LinkEphemeral& ephemeral, const Bytes& hostKey);

} // namespace Handshake

} // namespace fb
