#pragma once
// The parts of an absolute URL that the network gate reads: the targets of plain-HTTP requests and
// the onward proxy named by an agent's environment.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace fb {

struct GateURL {
    std::string scheme;
    std::string user;
    std::string password;
    /// Without the brackets of an IPv6 literal; empty when the URL has no authority.
    std::string host;
    std::optional<std::int64_t> port;
    /// Percent-encoded, as written.
    std::string path;
    std::optional<std::string> query;

    bool operator==(const GateURL&) const = default;

    /// Nothing unless the text is a well-formed URL with a scheme.
    static std::optional<GateURL> parse(std::string_view text);
};

} // namespace fb
