/*
 * Derives the paired names of service and app from a variant, and builds the signing requirement
 * from one of those names and a team. A variant of "beta" gives local.fernbright.beta.host and
 * local.fernbright.beta.mac; an empty one adds no dot.
 */
#include "IPCService.hpp"

#include "FBCore/HostError.hpp"

#include <algorithm>

namespace fb {

namespace {

std::string suffix(const std::string& variant) {
    return variant.empty() ? std::string() : "." + variant;
}

} // namespace

LocalService::LocalService(const std::string& variant)
    : name("local.fernbright" + suffix(variant) + ".host"),
      clientID("local.fernbright" + suffix(variant) + ".mac") {}

std::optional<std::string> LocalService::team() {
    return wellFormedTeam(FB_TEAM_ID);
}

std::optional<std::string> LocalService::wellFormedTeam(std::string_view text) {
    bool ok = text.size() == 10 && std::all_of(text.begin(), text.end(), [](char c) {
                  return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
              });
    if (!ok) return std::nullopt;
    return std::string(text);
}

std::string LocalService::requirement(const std::string& identifier,
                                      const std::optional<std::string>& team) const {
    // Without a team this throws instead of returning a requirement that lacks the team clause.
    // The identifier goes between quotes unescaped, so only the two known names pass.
    if ((identifier != clientID && identifier != name) || !team)
        throw HostError("The background service needs components signed by the same developer team.");
    return "anchor apple generic and identifier \"" + identifier +
           "\" and certificate leaf[subject.OU] = \"" + *team + "\"";
}

} // namespace fb
