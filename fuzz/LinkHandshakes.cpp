// The opening of a phone connection. First byte even: a hello frame as the Mac reads it, whose parts make
// the frame again. Odd: a hello (behind its two-byte length) and the Mac's answer to it (the rest) as the
// phone with the fixed keys accepts it.

#include "FuzzSupport.hpp"
#include "LinkFixture.hpp"

#include "FBLink/LinkHandshake.hpp"

#include <algorithm>

namespace {

using namespace fb;

Bytes bytesOf(std::string_view text) {
    return Bytes(text.begin(), text.end());
}

void readHello(const Bytes& frame) {
    Hello hello;
    try {
        hello = Hello::fromFrame(frame);
    } catch (const LinkError&) {
        return;
    }
    Bytes body = Hello::body(hello.purpose, hello.deviceKey, hello.ephemeral, hello.nonce, hello.proof);
    fuzz::require(body.size() < frame.size() && std::equal(body.begin(), body.end(), frame.begin()),
                  "a hello frame starts with the body of its parts");
}

void accept(const Bytes& helloFrame, const Bytes& answer) {
    static const LinkIdentity phone = fuzz::phoneIdentity();
    static const LinkEphemeral ephemeral = fuzz::phoneEphemeral();
    static const Bytes macKey = fuzz::macIdentity().publicKey();
    Hello hello;
    try {
        hello = Hello::fromFrame(helloFrame);
    } catch (const LinkError&) {
        return;
    }
    try {
        SecureSession session = Handshake::accept(answer, hello, phone, ephemeral, macKey);
        fuzz::require(session.peerKey() == macKey && session.received() == 0,
                      "a session starts with the Mac");
    } catch (const LinkError&) {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    auto input = fuzz::text(data + 1, size - 1);
    if (data[0] % 2 == 0) {
        readHello(bytesOf(input));
    } else {
        auto parts = fuzz::sized(input, 2);
        if (parts.size() == 2) accept(bytesOf(parts[0]), bytesOf(parts[1]));
    }
    return 0;
}
