#pragma once
// An address at which a phone may reach the Mac.

#include "UnsignedCoding.hpp"

#include <cstdint>
#include <string>
#include <string_view>

namespace fb {

struct LinkEndpoint {
    std::string host;
    std::uint16_t port = 0;

    /// "host:port".
    std::string label() const { return host + ":" + std::to_string(port); }
    /// A host of 1 to 253 bytes of ASCII letters, digits, "-" and ".", not starting with "-" or ".".
    static bool isPlausible(std::string_view host);

    bool operator==(const LinkEndpoint&) const = default;
    FB_FIELDS(LinkEndpoint, host, port)
};

} // namespace fb
