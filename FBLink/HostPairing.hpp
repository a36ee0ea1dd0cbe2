#pragma once
// What a phone keeps of the Mac it is paired with, and how a phone describes itself when it pairs.

#include "LinkEndpoint.hpp"
#include "LinkIdentity.hpp"

#include <string>
#include <vector>

namespace fb {

struct HostPairing {
    Bytes hostKey; ///< the Mac's 65-byte X9.63 public signing key
    std::string hostName;
    std::vector<LinkEndpoint> endpoints;
    Date pairedAt;

    std::string fingerprint() const { return LinkIdentity::fingerprint(hostKey); }

    bool operator==(const HostPairing&) const = default;
    FB_FIELDS(HostPairing, hostKey, hostName, endpoints, pairedAt)
};

struct DeviceInfo {
    std::string name;
    std::string model;
    std::string system;

    bool operator==(const DeviceInfo&) const = default;
    FB_FIELDS(DeviceInfo, name, model, system)
};

} // namespace fb
