#pragma once
// Fixed keys for the phone link targets, so that frames signed and sealed with them (the seeds) open
// in every run: the phone's and the Mac's identities and per-connection keys, and the sessions of both.

#include "FBLink/SecureSession.hpp"

namespace fb::fuzz {

inline Bytes scalar(std::uint8_t fill) {
    return Bytes(32, fill);
}

inline LinkIdentity phoneIdentity() {
    return LinkIdentity::restore(scalar(0x11));
}
inline LinkIdentity macIdentity() {
    return LinkIdentity::restore(scalar(0x22));
}
inline LinkEphemeral phoneEphemeral() {
    return LinkEphemeral{crypto::P256PrivateKey::fromRaw(scalar(0x33))};
}
inline LinkEphemeral macEphemeral() {
    return LinkEphemeral{crypto::P256PrivateKey::fromRaw(scalar(0x44))};
}

/// One side of a session between the fixed keys; the other side's frames open in it.
inline SecureSession fixedSession(SecureSession::Role role) {
    bool host = role == SecureSession::Role::host;
    auto peerEphemeral = host ? phoneEphemeral() : macEphemeral();
    auto peer = host ? phoneIdentity() : macIdentity();
    return SecureSession(scalar(0x55), role, host ? macIdentity() : phoneIdentity(),
                         host ? macEphemeral() : phoneEphemeral(), peer.publicKey(),
                         peerEphemeral.key.publicKey());
}

} // namespace fb::fuzz
