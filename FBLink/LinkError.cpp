/*
 * Turns refusal bytes into enum values, and refusals and link errors into sentences for the user.
 */
#include "LinkError.hpp"

namespace fb {

std::optional<Refusal> refusalFromRaw(std::uint8_t raw) {
    // The cast itself would accept any byte, so the range is tested first: 0 and 5 both give none.
    // A new Refusal value needs this upper bound raised, or it will read as none.
    if (raw < 1 || raw > 4) return std::nullopt;
    return static_cast<Refusal>(raw);
}

const char* explanation(Refusal refusal) {
    switch (refusal) {
    case Refusal::unknownDevice:
        return "This phone is no longer paired with the Mac.";
    case Refusal::pairingClosed:
        return "The pairing code is no longer valid. Show a new one on the Mac.";
    case Refusal::disabled:
        return "Phone access is turned off on the Mac.";
    case Refusal::version:
        return "The Mac and this app are different versions. Update both.";
    }
    return "";
}

const char* LinkError::what() const noexcept {
    switch (kind_) {
    case Kind::refused:
        return explanation(reason_);
    case Kind::failed:
        // This pointer belongs to the error object and is valid only as long as it; the other
        // texts are literals.
        return message_.c_str();
    case Kind::malformed:
        return "The other side sent something this version does not understand.";
    case Kind::untrusted:
        return "The other side could not prove who it is.";
    case Kind::replayed:
        return "A message arrived out of order.";
    case Kind::unreachable:
        return "Could not reach the Mac.";
    case Kind::closed:
        return "The connection closed.";
    case Kind::timeout:
        return "The Mac did not answer in time.";
    }
    return "";
}

} // namespace fb
