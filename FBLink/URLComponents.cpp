/*
 * Splits URL text into scheme, host, path and query, and splits a query into decoded items. parse
 * cuts pieces off in a fixed order: scheme, then fragment and query from the back, then authority,
 * leaving the path. Each piece is checked while still encoded, and decoding comes after splitting,
 * so an escaped delimiter never acts as one. User info, port and fragment are checked but not
 * kept.
 */
#include "URLComponents.hpp"

#include <algorithm>
#include <cctype>

namespace fb {

namespace {

// The cast matters here and below: passing a negative char to the cctype functions is undefined
// behaviour.
bool isUnreserved(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_' || c == '~';
}

bool isSubDelimiter(char c) {
    return std::string_view("!$&'()*+,;=").find(c) != std::string_view::npos;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

/// Whether every character is unreserved, a sub-delimiter, one of `extra`, or a whole percent escape.
bool isEncoded(std::string_view text, std::string_view extra) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '%') {
            // Both hex digits must lie inside the text: "%41" passes, while "%4" fails the length
            // test. decoded relies on this and does not check again.
            if (i + 2 >= text.size() || hexValue(text[i + 1]) < 0 || hexValue(text[i + 2]) < 0) return false;
            i += 2;
        } else if (!isUnreserved(c) && !isSubDelimiter(c) && extra.find(c) == std::string_view::npos) {
            return false;
        }
    }
    return true;
}

/// The text with its percent escapes decoded; the text was checked by isEncoded.
std::string decoded(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%') {
            // "%41" becomes 4 * 16 + 1 = 65, the letter A.
            out += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

} // namespace

std::optional<URLComponents> URLComponents::parse(std::string_view text) {
    URLComponents url;
    auto colon = text.find(':');
    if (colon == 0 || colon == std::string_view::npos) return std::nullopt;
    std::string_view scheme = text.substr(0, colon);
    if (!std::isalpha(static_cast<unsigned char>(scheme[0])) ||
        !std::all_of(scheme.begin(), scheme.end(), [](char c) {
            return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
        }))
        return std::nullopt;
    url.scheme = scheme;
    std::string_view rest = text.substr(colon + 1);

    // The fragment goes first because it may itself contain "?", which must not be taken for the
    // start of a query.
    auto fragmentStart = rest.find('#');
    if (fragmentStart != std::string_view::npos) {
        if (!isEncoded(rest.substr(fragmentStart + 1), ":@/?")) return std::nullopt;
        rest = rest.substr(0, fragmentStart);
    }
    auto queryStart = rest.find('?');
    if (queryStart != std::string_view::npos) {
        std::string_view query = rest.substr(queryStart + 1);
        if (!isEncoded(query, ":@/?")) return std::nullopt;
        url.query = std::string(query);
        rest = rest.substr(0, queryStart);
    }
    if (rest.starts_with("//")) {
        rest.remove_prefix(2);
        // find gives npos when there is no slash, and min turns that into the end of the text.
        auto pathStart = std::min(rest.find('/'), rest.size());
        std::string_view authority = rest.substr(0, pathStart);
        rest = rest.substr(pathStart);
        // The last "@" ends the user info; an earlier one lands inside it and fails the check, as
        // "@" is not allowed there unescaped.
        auto at = authority.rfind('@');
        if (at != std::string_view::npos) {
            if (!isEncoded(authority.substr(0, at), ":")) return std::nullopt;
            authority = authority.substr(at + 1);
        }
        std::string_view host = authority;
        // A bracketed address contains colons, so the port can only be looked for after "]". The
        // brackets stay part of the host.
        if (authority.starts_with('[')) {
            auto close = authority.find(']');
            if (close == std::string_view::npos) return std::nullopt;
            host = authority.substr(0, close + 1);
            if (!std::all_of(host.begin() + 1, host.end() - 1, [](char c) {
                    return std::isxdigit(static_cast<unsigned char>(c)) || c == ':' || c == '.';
                }))
                return std::nullopt;
        } else {
            host = authority.substr(0, std::min(authority.find(':'), authority.size()));
            if (!isEncoded(host, "")) return std::nullopt;
        }
        // Whatever follows the host must be a colon and digits: "[::1]:80" leaves ":80", while
        // "[::1]x" leaves "x" and is refused. A lone colon passes.
        std::string_view port = authority.substr(host.size());
        if (!port.empty()) {
            if (port.front() != ':' || !std::all_of(port.begin() + 1, port.end(), [](char c) {
                    return std::isdigit(static_cast<unsigned char>(c));
                }))
                return std::nullopt;
        }
        url.host = decoded(host);
    }
    if (!isEncoded(rest, ":@/")) return std::nullopt;
    url.path = rest;
    return url;
}

// "a=1&b&c=" gives a with "1", b with no value and c with an empty value. A query that is present
// but empty gives one item with an empty name, and "+" stays a plus sign.
std::vector<URLComponents::QueryItem> URLComponents::queryItems() const {
    std::vector<QueryItem> items;
    if (!query) return items;
    std::string_view rest = *query;
    for (;;) {
        auto end = std::min(rest.find('&'), rest.size());
        std::string_view item = rest.substr(0, end);
        auto equals = item.find('=');
        if (equals == std::string_view::npos)
            items.push_back({decoded(item), std::nullopt});
        else
            items.push_back({decoded(item.substr(0, equals)), decoded(item.substr(equals + 1))});
        if (end == rest.size()) break;
        rest = rest.substr(end + 1);
    }
    return items;
}

} // namespace fb
