#pragma once
// One relayed frame in a mailbox, and the box names of a device and of the Mac.

#include "UnsignedCoding.hpp"

#include "FBCore/Coding.hpp"
#include "FBCore/Values.hpp"

#include <cstdint>
#include <string>

namespace fb {

namespace MailboxName {
/// "d" and the key's fingerprint as 16 lower-case hexadecimal digits.
std::string device(const Bytes& publicKey);
/// "h" and the same digits.
std::string host(const Bytes& publicKey);
/// Whether the text can be a box: one or more ASCII letters and digits.
bool plausible(const std::string& box);
} // namespace MailboxName

struct Letter {
    std::string box;
    UUID channel;
    /// 1, 2, 3 … by the sender; 0 for its goodbye, whose frame is the last number it used.
    std::uint64_t seq = 0;
    Bytes frame;
    Date sent;
    FB_FIELDS(Letter, box, channel, seq, frame, sent)

    /// box "_" channel "_" seq: what identifies the letter in every mailbox.
    std::string name() const;

    bool operator==(const Letter&) const = default;
};

} // namespace fb
