#include "StoreCoding.hpp"

#include "Fingerprint.hpp"

#include <charconv>

namespace fb {

std::string storeText(const Json& json) {
    std::string text = jsonText(json);
    if (text.find('/') == std::string::npos) return text;
    // A solidus can only stand inside a string of JSON text, where "\/" reads back the same.
    std::string escaped;
    escaped.reserve(text.size() + 8);
    for (char c : text) {
        if (c == '/') escaped.push_back('\\');
        escaped.push_back(c);
    }
    return escaped;
}

std::string fingerprintHex(std::string_view text) {
    Fingerprint fingerprint;
    fingerprint.add(text);
    char digits[16];
    auto end = std::to_chars(digits, digits + sizeof digits, fingerprint.state, 16).ptr;
    return std::string(digits, end);
}

} // namespace fb
