#pragma once
// The names the app and the background service find each other by, one set per variant, and the
// code-signing requirement each side demands of the other.

#include <optional>
#include <string>
#include <string_view>

namespace fb {

struct LocalService {
    /// The service's name: its socket's name and the service's own identifier.
    std::string name;
    /// The app's identifier; also the client name its command receipts are kept under.
    std::string clientID;

    /// The variant is used unchanged: empty for the normal installation.
    explicit LocalService(const std::string& variant);

    std::string plistName() const { return name + ".plist"; }
    std::string hostID() const { return name; }

    /// The developer team this build was made for (the FB_TEAM_ID build setting), when well formed.
    static std::optional<std::string> team();
    /// The text when it is exactly ten ASCII capitals or digits, else none.
    static std::optional<std::string> wellFormedTeam(std::string_view text);

    /// The requirement a peer with this identifier must meet. Throws HostError when the identifier is
    /// neither of this service's names or there is no team.
    std::string requirement(const std::string& identifier) const { return requirement(identifier, team()); }
    std::string requirement(const std::string& identifier, const std::optional<std::string>& team) const;

    bool operator==(const LocalService&) const = default;
};

} // namespace fb
