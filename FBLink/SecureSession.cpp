/*
 * Seals outgoing payloads into frames, opens incoming ones, and derives the short code for one
 * connection. A frame holds a kind byte, a counter, the HPKE output and a signature. Sender and
 * receiver each rebuild the same context bytes from the session id, the sender's role and the
 * counter, so a change to that layout on one side alone makes open fail. The two directions count
 * separately, and a counter advances only after its frame has fully succeeded.
 */
#include "SecureSession.hpp"

#include "LinkBytes.hpp"
#include "LinkError.hpp"
#include "LinkHPKE.hpp"

#include <cstdio>
#include <limits>

namespace fb {

namespace LinkProtocol {

Bytes label(std::string_view name) {
    ByteWriter writer;
    writer.raw(std::string_view("Fernbright/Link/1 "));
    writer.raw(name);
    return writer.data;
}

} // namespace LinkProtocol

namespace {

constexpr std::uint8_t sealedKind = 4;
constexpr auto lastCounter = std::numeric_limits<std::uint64_t>::max();

} // namespace

SecureSession::SecureSession(Bytes id, Role role, LinkIdentity identity, LinkEphemeral ephemeral,
                             Bytes peerKey, crypto::P256PublicKey peerEphemeral)
    : id_(std::move(id)), role_(role), identity(std::move(identity)), ephemeral(std::move(ephemeral)),
      peerKey_(std::move(peerKey)), peerEphemeral(std::move(peerEphemeral)) {}

Bytes SecureSession::sessionID(const Bytes& helloFrame, const Bytes& welcomeFrame) {
    ByteWriter input;
    input.field(LinkProtocol::label("session"));
    input.field(helloFrame);
    input.field(welcomeFrame);
    return crypto::sha256(input.data);
}

// Names the sender rather than the caller: seal passes its own role and open passes the opposite
// one, so both arrive at equal bytes.
Bytes SecureSession::context(Role sender, std::uint64_t counter) const {
    ByteWriter context;
    context.field(LinkProtocol::label("message"));
    context.field(id_);
    context.byte(static_cast<std::uint8_t>(sender));
    context.u64(counter);
    return context.data;
}

namespace {

Bytes signatureInput(const Bytes& context, const Bytes& enc, const Bytes& ciphertext) {
    ByteWriter input;
    input.field(context);
    input.field(enc);
    input.field(ciphertext);
    return input.data;
}

} // namespace

Bytes SecureSession::seal(const Bytes& payload) {
    // At the largest counter, adding one would wrap to 0 and reuse numbers, so the session refuses
    // to send more.
    if (sent_ == lastCounter) throw LinkError::malformed();
    std::uint64_t counter = sent_ + 1;
    Bytes info = context(role_, counter);
    hpke::Sealed sealed = hpke::seal(peerEphemeral, info, info, payload);
    ByteWriter frame;
    frame.byte(sealedKind);
    frame.u64(counter);
    frame.field(sealed.enc);
    frame.field(sealed.ciphertext);
    frame.field(identity.sign(signatureInput(info, sealed.enc, sealed.ciphertext)));
    // Stored last: if sealing or signing throws, the number is still unused and the next call
    // takes it again.
    sent_ = counter;
    return std::move(frame.data);
}

Bytes SecureSession::open(const Bytes& frame, std::size_t limit) {
    ByteReader reader(frame);
    if (reader.byte() != sealedKind) throw LinkError::malformed();
    std::uint64_t counter = reader.u64();
    Bytes enc = reader.field(65);
    // Clamped before the cast, since a limit of 4294967301 would otherwise narrow to 5.
    Bytes ciphertext = reader.field(static_cast<std::uint32_t>(std::min<std::size_t>(limit, UINT32_MAX)));
    Bytes signature = reader.field(64);
    reader.finish();
    if (received_ == lastCounter) throw LinkError::malformed();
    // Frames must come in order without gaps: with received_ at 4 only 5 passes, while a repeated
    // 4 and an early 6 both throw replayed.
    if (counter != received_ + 1) throw LinkError::replayed();

    Role sender = role_ == Role::device ? Role::host : Role::device;
    Bytes info = context(sender, counter);
    if (!LinkIdentity::verify(signature, signatureInput(info, enc, ciphertext), peerKey_))
        throw LinkError::untrusted();
    std::optional<Bytes> payload;
    try {
        payload = hpke::open(ephemeral.key, enc, info, info, ciphertext);
    } catch (const crypto::CryptoError&) {
    }
    // A failed decryption gives the same error as a bad signature, and received_ stays put.
    if (!payload) throw LinkError::untrusted();
    received_ = counter;
    return std::move(*payload);
}

std::string SecureSession::code() const {
    Bytes input = LinkProtocol::label("code");
    input.insert(input.end(), id_.begin(), id_.end());
    Bytes digest = crypto::sha256(input);
    // Reads the first four digest bytes as a big-endian number. Bytes 00 0F 42 41 give 1000001,
    // the remainder is 1, zero padding makes it 000001, and the result is "000 001".
    std::uint32_t v = (std::uint32_t{digest[0]} << 24) | (std::uint32_t{digest[1]} << 16) |
                      (std::uint32_t{digest[2]} << 8) | digest[3];
    char digits[8];
    std::snprintf(digits, sizeof digits, "%06u", v % 1000000u);
    return std::string(digits, 3) + " " + std::string(digits + 3, 3);
}

} // namespace fb
