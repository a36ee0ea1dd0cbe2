#pragma once
// The phone link's one error, and the reasons for which the Mac refuses a phone's hello.

#include <cstdint>
#include <exception>
#include <optional>
#include <string>

namespace fb {

/// Why the Mac refuses a hello; travels as its one raw byte in a refusal frame.
enum class Refusal : std::uint8_t {
    unknownDevice = 1,
    pairingClosed = 2,
    disabled = 3,
    version = 4,
};

/// The refusal of a raw byte: 1 to 4; every other byte is none.
std::optional<Refusal> refusalFromRaw(std::uint8_t raw);
/// What the refusal tells the phone user.
const char* explanation(Refusal refusal);

class LinkError : public std::exception {
public:
    enum class Kind { refused, failed, malformed, untrusted, replayed, unreachable, closed, timeout };

    static LinkError refused(Refusal reason) { return LinkError(Kind::refused, reason, {}); }
    /// A lower layer failed; `message` is its finished sentence.
    static LinkError failed(std::string message) { return LinkError(Kind::failed, {}, std::move(message)); }
    static LinkError malformed() { return LinkError(Kind::malformed); }
    static LinkError untrusted() { return LinkError(Kind::untrusted); }
    static LinkError replayed() { return LinkError(Kind::replayed); }
    static LinkError unreachable() { return LinkError(Kind::unreachable); }
    static LinkError closed() { return LinkError(Kind::closed); }
    static LinkError timeout() { return LinkError(Kind::timeout); }

    Kind kind() const { return kind_; }
    /// The reason of a refusal; `version` for other kinds is never read.
    Refusal reason() const { return reason_; }
    const std::string& message() const { return message_; }

    /// The user-readable description; never empty for a refusal or a fixed kind.
    const char* what() const noexcept override;

    bool operator==(const LinkError& other) const {
        return kind_ == other.kind_ && (kind_ != Kind::refused || reason_ == other.reason_) &&
               (kind_ != Kind::failed || message_ == other.message_);
    }

private:
    explicit LinkError(Kind kind, Refusal reason = Refusal::version, std::string message = {})
        : kind_(kind), reason_(reason), message_(std::move(message)) {}

    Kind kind_;
    Refusal reason_;
    std::string message_;
};

} // namespace fb
