// Sealed frames as the Mac's side of a session between the fixed keys opens them (each frame behind its
// two-byte length; the first byte picks the limit), and each opened payload as the document a session
// carries: a call, or a pairing request.

#include "FuzzSupport.hpp"
#include "LinkFixture.hpp"

#include "FBLink/LinkMessages.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace fb;
    if (size == 0) return 0;
    std::size_t limit = data[0] % 2 == 0 ? LinkLimits::request : LinkLimits::pairing;
    static const SecureSession fresh = fuzz::fixedSession(SecureSession::Role::host);
    SecureSession mac = fresh;
    for (auto frame : fuzz::sized(fuzz::text(data + 1, size - 1), 8)) {
        std::uint64_t before = mac.received();
        Bytes payload;
        try {
            payload = mac.open(Bytes(frame.begin(), frame.end()), limit);
        } catch (const LinkError&) {
            fuzz::require(mac.received() == before, "a frame that does not open changes no counter");
            continue;
        }
        fuzz::require(mac.received() == before + 1, "each opened frame counts once");
        try {
            if (limit == LinkLimits::request)
                (void)LinkCoding::call(payload);
            else
                (void)LinkCoding::decode<PairAsk>(payload);
        } catch (const LinkError&) {
        }
    }
    return 0;
}
