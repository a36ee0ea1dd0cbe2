/*
 * Derives the names that tell mailboxes, and the letters in them, apart.
 */
#include "Letter.hpp"

#include "LinkIdentity.hpp"

#include <cctype>

namespace fb {

namespace {

std::string digits(const Bytes& publicKey) {
    std::string digits;
    // Keeping just the hexadecimal digits drops separators, so a box name made here passes
    // plausible.
    for (char c : LinkIdentity::fingerprint(publicKey))
        if (std::isxdigit(static_cast<unsigned char>(c)))
            digits += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return digits;
}

} // namespace

namespace MailboxName {

std::string device(const Bytes& publicKey) {
    return "d" + digits(publicKey);
}

std::string host(const Bytes& publicKey) {
    return "h" + digits(publicKey);
}

bool plausible(const std::string& box) {
    if (box.empty()) return false;
    for (char c : box)
        if (!std::isalnum(static_cast<unsigned char>(c))) return false;
    return true;
}

} // namespace MailboxName

// The box ends at the first "_", since a plausible box contains none.
std::string Letter::name() const {
    return box + "_" + channel.string() + "_" + std::to_string(seq);
}

} // namespace fb
