#pragma once
// A small reader of RFC 3986 URL text: the scheme, the host, the path and the query items.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fb {

struct URLComponents {
    struct QueryItem {
        std::string name;
        std::optional<std::string> value; ///< none when the item has no "="
    };

    std::string scheme;               ///< as written
    std::optional<std::string> host;  ///< percent-decoded; none without an authority
    std::string path;                 ///< as written
    std::optional<std::string> query; ///< as written, without "?"

    /// The components of a URL; none when the text is not one (a character outside the URL alphabet, a
    /// broken percent escape, no scheme, a port that is not a number).
    static std::optional<URLComponents> parse(std::string_view text);

    /// The query split at "&", each item at its first "=", names and values percent-decoded.
    std::vector<QueryItem> queryItems() const;
};

} // namespace fb
