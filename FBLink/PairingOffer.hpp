#pragma once
// The offer the Mac shows as a QR code: its key and name, where to reach it, a one-time secret and the
// instant after which it is no longer accepted; and its link text.

#include "LinkEndpoint.hpp"

#include "FBCore/Values.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fb {

struct PairingOffer {
    Bytes hostKey; ///< the Mac's 65-byte X9.63 public signing key
    std::string hostName;
    std::vector<LinkEndpoint> endpoints; ///< in the order the phone tries them
    Bytes secret;                        ///< 32 random bytes only the QR code carries
    Date expiresAt;

    static constexpr std::string_view scheme = "fernbright";

    /// 32 bytes from the system's secure random source.
    static Bytes newSecret();

    /// "fernbright://pair?d=" and the unpadded base64url of the link bytes. Checks nothing: an offer
    /// that breaks a limit gives a link that does not parse.
    std::string link() const;
    /// The offer of a link; none for any deviation. The expiry is not compared with the clock.
    static std::optional<PairingOffer> fromLink(std::string_view link);

    bool operator==(const PairingOffer&) const = default;
};

} // namespace fb
