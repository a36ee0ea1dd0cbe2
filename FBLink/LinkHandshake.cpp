/*
 * Builds and checks the signed frames that open a connection, and makes each side's SecureSession
 * from them. The phone makes a hello, the Mac parses it and answers with a welcome or a refusal,
 * and the phone accepts that answer. Both answers sign the SHA-256 of the hello frame, so an
 * answer to one hello does not verify for another. The session id comes from the exact bytes of
 * both frames, so these must be kept as sent or received.
 */
#include "LinkHandshake.hpp"

#include "LinkBytes.hpp"
#include "PairingOffer.hpp"

namespace fb {

namespace {

constexpr std::uint8_t helloKind = 1;
constexpr std::uint8_t welcomeKind = 2;
constexpr std::uint8_t refusalKind = 3;
constexpr std::uint8_t protocolVersion = 1;
constexpr std::uint32_t keySize = 65;
constexpr std::uint32_t nonceSize = 32;
constexpr std::uint32_t signatureSize = 64;

// Make and proves() both build the HMAC input here. It ties the proof to this device key,
// ephemeral key and nonce, so it does not fit a hello with other values.
Bytes proofInput(const Bytes& deviceKey, const Bytes& ephemeral, const Bytes& nonce) {
    ByteWriter input;
    input.field(LinkProtocol::label("pair"));
    input.field(deviceKey);
    input.field(ephemeral);
    input.field(nonce);
    return input.data;
}

Bytes helloSignatureInput(const Bytes& body) {
    ByteWriter input(LinkProtocol::label("hello"));
    input.raw(body);
    return input.data;
}

Bytes welcomeSignatureInput(const Bytes& helloFrame, const Bytes& ephemeral, const Bytes& nonce) {
    ByteWriter input;
    input.field(LinkProtocol::label("welcome"));
    input.field(crypto::sha256(helloFrame));
    input.field(ephemeral);
    input.field(nonce);
    return input.data;
}

// The reason lies under the signature and the hello goes in only as a hash of its raw bytes, so
// this works for a hello that never parsed.
Bytes refusalSignatureInput(const Bytes& helloFrame, Refusal reason) {
    ByteWriter input;
    input.field(LinkProtocol::label("refusal"));
    input.field(crypto::sha256(helloFrame));
    input.byte(static_cast<std::uint8_t>(reason));
    return input.data;
}

crypto::P256PublicKey agreementKey(const Bytes& bytes) {
    auto key = crypto::P256PublicKey::load(bytes);
    if (!key) throw LinkError::malformed();
    return std::move(*key);
}

} // namespace

// Three single bytes, then four fields of a 4-byte length and content: 3 + 69 + 69 + 36 + 36 = 213
// bytes for pairing. A session's empty proof still writes its length, which gives 181. The
// signature field adds 68 to either.
Bytes Hello::body(LinkPurpose purpose, const Bytes& deviceKey, const Bytes& ephemeral, const Bytes& nonce,
                  const Bytes& proof) {
    ByteWriter body;
    body.byte(helloKind);
    body.byte(protocolVersion);
    body.byte(static_cast<std::uint8_t>(purpose));
    body.field(deviceKey);
    body.field(ephemeral);
    body.field(nonce);
    body.field(proof);
    return body.data;
}

Hello Hello::make(LinkPurpose purpose, const LinkIdentity& identity, const LinkEphemeral& ephemeral,
                  const std::optional<Bytes>& secret) {
    Hello hello;
    hello.purpose = purpose;
    hello.deviceKey = identity.publicKey();
    hello.ephemeral = ephemeral.publicKey();
    hello.nonce = PairingOffer::newSecret();
    // Without a secret the proof stays empty, the only form fromFrame takes for a session.
    if (secret)
        hello.proof = crypto::hmacSHA256(*secret, proofInput(hello.deviceKey, hello.ephemeral, hello.nonce));
    ByteWriter frame(body(purpose, hello.deviceKey, hello.ephemeral, hello.nonce, hello.proof));
    frame.field(identity.sign(helloSignatureInput(frame.data)));
    hello.frame = std::move(frame.data);
    return hello;
}

Hello Hello::fromFrame(const Bytes& frame) {
    ByteReader reader(frame);
    if (reader.byte() != helloKind) throw LinkError::malformed();
    // The version is checked before the fields, so a frame of another version is refused as such
    // even if its layout differs.
    if (reader.byte() != protocolVersion) throw LinkError::refused(Refusal::version);
    std::uint8_t purpose = reader.byte();
    if (purpose != static_cast<std::uint8_t>(LinkPurpose::session) &&
        purpose != static_cast<std::uint8_t>(LinkPurpose::pair))
        throw LinkError::malformed();
    Hello hello;
    hello.purpose = static_cast<LinkPurpose>(purpose);
    hello.deviceKey = reader.field(keySize);
    hello.ephemeral = reader.field(keySize);
    hello.nonce = reader.field(nonceSize);
    hello.proof = reader.field(nonceSize);
    Bytes signature = reader.field(signatureSize);
    reader.finish();
    // The limits given to field are upper bounds, so exact sizes are checked here. A proof of 32
    // bytes in a session hello is as malformed as an empty one in a pairing hello.
    std::size_t proofSize = hello.purpose == LinkPurpose::pair ? nonceSize : 0;
    if (hello.deviceKey.size() != keySize || hello.ephemeral.size() != keySize ||
        hello.nonce.size() != nonceSize || hello.proof.size() != proofSize)
        throw LinkError::malformed();
    // The result is dropped: the call is there to throw now, before welcome() loads the same key.
    agreementKey(hello.ephemeral);
    // The signed bytes are rebuilt from the parsed fields, so body() must write them in the order
    // they are read above.
    Bytes signed_ =
        helloSignatureInput(body(hello.purpose, hello.deviceKey, hello.ephemeral, hello.nonce, hello.proof));
    if (!LinkIdentity::verify(signature, signed_, hello.deviceKey)) throw LinkError::untrusted();
    hello.frame = frame;
    return hello;
}

bool Hello::proves(const Bytes& secret) const {
    if (purpose != LinkPurpose::pair) return false;
    return crypto::constantTimeEqual(crypto::hmacSHA256(secret, proofInput(deviceKey, ephemeral, nonce)),
                                     proof);
}

namespace Handshake {

Welcome welcome(const Hello& hello, const LinkIdentity& identity) {
    LinkEphemeral ephemeral = LinkEphemeral::generate();
    Bytes nonce = PairingOffer::newSecret();
    ByteWriter frame;
    frame.byte(welcomeKind);
    frame.field(ephemeral.publicKey());
    frame.field(nonce);
    frame.field(identity.sign(welcomeSignatureInput(hello.frame, ephemeral.publicKey(), nonce)));
    // The id covers the whole welcome, signature included, so it can be computed only once the
    // frame is complete.
    Bytes id = SecureSession::sessionID(hello.frame, frame.data);
    crypto::P256PublicKey peerEphemeral = agreementKey(hello.ephemeral);
    return Welcome{frame.data,
                   SecureSession(std::move(id), SecureSession::Role::host, identity, std::move(ephemeral),
                                 hello.deviceKey, std::move(peerEphemeral))};
}

Bytes refusal(const Bytes& helloFrame, Refusal reason, const LinkIdentity& identity) {
    ByteWriter frame;
    frame.byte(refusalKind);
    frame.byte(static_cast<std::uint8_t>(reason));
    frame.field(identity.sign(refusalSignatureInput(helloFrame, reason)));
    return frame.data;
}

SecureSession accept(const Bytes& answer, const Hello& hello, const LinkIdentity& identity,
                     const LinkEphemeral& ephemeral, const Bytes& hostKey) {
    ByteReader reader(answer);
    std::uint8_t kind = reader.byte();
    if (kind == welcomeKind) {
        Bytes macEphemeral = reader.field(keySize);
        Bytes nonce = reader.field(nonceSize);
        Bytes signature = reader.field(signatureSize);
        reader.finish();
        if (macEphemeral.size() != keySize || nonce.size() != nonceSize) throw LinkError::malformed();
        if (!LinkIdentity::verify(signature, welcomeSignatureInput(hello.frame, macEphemeral, nonce),
                                  hostKey))
            throw LinkError::untrusted();
        // Uses the answer as received, so both sides hash the same two frames and get the same id.
        Bytes id = SecureSession::sessionID(hello.frame, answer);
        return SecureSession(std::move(id), SecureSession::Role::device, identity, ephemeral, hostKey,
                             agreementKey(macEphemeral));
    }
    if (kind == refusalKind) {
        auto reason = refusalFromRaw(reader.byte());
        if (!reason) throw LinkError::malformed();
        Bytes signature = reader.field(signatureSize);
        reader.finish();
        // A refusal counts only when the host key signed it; otherwise the phone reports an
        // untrusted answer, not the stated reason.
        if (LinkIdentity::verify(signature, refusalSignatureInput(hello.frame, *reason), hostKey))
            throw LinkError::refused(*reason);
        throw LinkError::untrusted();
    }
    throw LinkError::malformed();
}

} // namespace Handshake

} // namespace fb
