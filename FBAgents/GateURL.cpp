/*
 * Cuts an absolute URL into its parts without decoding or changing them. The whole text must first
 * pass a check of its characters; parse() then takes off the scheme, the fragment, the query and
 * the authority in that order, and what remains is the path. The order matters, because each cut
 * relies on the earlier ones having removed delimiters that would mislead it.
 */
#include "FBAgents/GateURL.hpp"

#include <algorithm>

namespace fb {
namespace {

bool isAlpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool isDigit(char c) {
    return c >= '0' && c <= '9';
}
bool isHex(char c) {
    return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

/// Whether every byte may appear in a URL: unreserved, reserved or a complete percent escape.
bool wellFormed(std::string_view text) {
    // '%' is absent because it has its own branch. Spaces, control characters and bytes outside
    // ASCII are in no accepted set, so they are refused.
    static constexpr std::string_view others = "-._~:/?#[]@!$&'()*+,;=";
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '%') {
            // Both digits must exist before they are read: in "a%4" the sign is at 1, and 1 + 2
            // reaches the size of 3, so the text is refused.
            if (i + 2 >= text.size() || !isHex(text[i + 1]) || !isHex(text[i + 2])) return false;
            i += 2;
        } else if (!isAlpha(c) && !isDigit(c) && others.find(c) == std::string_view::npos) {
            return false;
        }
    }
    return true;
}

std::optional<std::int64_t> decimal(std::string_view digits) {
    // At most nine digits means at most 999999999, so stoll cannot overflow or throw; signs and
    // spaces fail the digit test.
    if (digits.empty() || digits.size() > 9 || !std::all_of(digits.begin(), digits.end(), isDigit))
        return std::nullopt;
    return std::stoll(std::string(digits));
}

} // namespace

std::optional<GateURL> GateURL::parse(std::string_view text) {
    if (!wellFormed(text)) return std::nullopt;
    auto colon = text.find(':');
    // Empty text has no colon, so text[0] is read only when there is a character.
    if (colon == std::string_view::npos || colon == 0 || !isAlpha(text[0])) return std::nullopt;
    GateURL url;
    url.scheme = std::string(text.substr(0, colon));
    if (!std::all_of(url.scheme.begin(), url.scheme.end(),
                     [](char c) { return isAlpha(c) || isDigit(c) || c == '+' || c == '-' || c == '.'; }))
        return std::nullopt;
    std::string_view rest = text.substr(colon + 1);

    if (auto hash = rest.find('#'); hash != std::string_view::npos) rest = rest.substr(0, hash);
    if (auto question = rest.find('?'); question != std::string_view::npos) {
        url.query = std::string(rest.substr(question + 1));
        rest = rest.substr(0, question);
    }
    if (rest.substr(0, 2) == "//") {
        rest = rest.substr(2);
        auto slash = rest.find('/');
        std::string_view authority = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
        // The last '@' ends the user part and the first colon divides it: "a@b:c:d@h" gives user
        // "a@b", password "c:d" and host "h".
        if (auto at = authority.rfind('@'); at != std::string_view::npos) {
            std::string_view info = authority.substr(0, at);
            auto split = info.find(':');
            url.user = std::string(info.substr(0, split));
            if (split != std::string_view::npos) url.password = std::string(info.substr(split + 1));
            authority = authority.substr(at + 1);
        }
        std::string_view portText;
        // Brackets are handled apart because the address has colons of its own: "[::1]:8080" gives
        // host "::1" and port text "8080".
        if (authority.substr(0, 1) == "[") {
            auto close = authority.find(']');
            if (close == std::string_view::npos) return std::nullopt;
            url.host = std::string(authority.substr(1, close - 1));
            std::string_view after = authority.substr(close + 1);
            if (!after.empty() && after[0] != ':') return std::nullopt;
            portText = after.substr(std::min<std::size_t>(1, after.size()));
        } else {
            auto portColon = authority.rfind(':');
            url.host = std::string(authority.substr(0, portColon));
            if (portColon != std::string_view::npos) portText = authority.substr(portColon + 1);
            if (url.host.find_first_of("[]") != std::string::npos) return std::nullopt;
        }
        if (!portText.empty()) {
            url.port = decimal(portText);
            if (!url.port) return std::nullopt;
        }
    }
    url.path = std::string(rest);
    return url;
}

} // namespace fb
