#include "StoreCoding.hpp"

#include "Fingerprint.hpp"

#include <charconv>

namespace fb {

std::string storeText(std::string text) {
    // A solidus can only stand inside a string of JSON text, where "\/" reads back the same.
    std::size_t slash = text.find('/');
    if (slash == std::string::npos) return text;
    std::string escaped;
    escaped.reserve(text.size() + 64);
    std::size_t from = 0;
    for (; slash != std::string::npos; slash = text.find('/', from)) {
        escaped.append(text, from, slash - from);
        escaped += "\\/";
        from = slash + 1;
    }
    escaped.append(text, from);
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
