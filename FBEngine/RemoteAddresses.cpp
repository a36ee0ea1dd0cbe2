// Where a phone can reach this computer, the digits of a typed code, and which devices are connected.

#include "FBEngine/RemoteState.hpp"

#include "FBLink/LinkEndpoint.hpp"

#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <climits>

namespace fb {

namespace {

/// Linux's Ethernet and Wi-Fi interfaces.
bool preferred(const std::string& name) {
    return name.starts_with("en") || name.starts_with("eth") || name.starts_with("wl");
}

} // namespace

bool RemoteState::connected(const std::string& device) const {
    // An unconfirmed connection has no device, and an empty optional equals no string, so it never
    // counts.
    return std::any_of(peers.begin(), peers.end(),
                       [&](const auto& entry) { return entry.second.device == device; });
}

// Yields the hosts for a pairing link, best first: the ".local" name, then preferred interfaces,
// then the rest, each group by name. Interfaces docker0, wlan0 and eth0 come out as eth0, wlan0,
// docker0.
std::vector<std::string> RemoteState::addresses(const std::vector<InterfaceAddress>& interfaces,
                                                const std::string& hostName) {
    std::vector<InterfaceAddress> kept;
    for (const InterfaceAddress& entry : interfaces) {
        // Addresses in 169.254 are link-local ones that a machine gives itself, not ones assigned
        // by a network.
        if (!entry.up || entry.loopback || entry.address.starts_with("169.254.")) continue;
        kept.push_back(entry);
    }
    // The sort is stable, so several addresses of one interface keep the order in which the system
    // listed them.
    std::stable_sort(kept.begin(), kept.end(), [](const InterfaceAddress& a, const InterfaceAddress& b) {
        bool first = preferred(a.name), second = preferred(b.name);
        if (first != second) return first;
        return a.name < b.name;
    });
    std::vector<std::string> result;
    auto append = [&](const std::string& host) {
        // One host a phone cannot read makes the whole pairing link unreadable.
        if (!LinkEndpoint::isPlausible(host)) return;
        // A repeated host keeps its first, better place.
        if (std::find(result.begin(), result.end(), host) == result.end()) result.push_back(host);
    };
    if (!hostName.empty()) append(hostName + ".local");
    for (const InterfaceAddress& entry : kept)
        append(entry.address);
    return result;
}

std::vector<InterfaceAddress> RemoteState::systemInterfaces() {
    std::vector<InterfaceAddress> list;
    ifaddrs* all = nullptr;
    if (getifaddrs(&all) != 0) return list;
    for (ifaddrs* entry = all; entry; entry = entry->ifa_next) {
        // An interface can be listed without an address, so the pointer is tested before its
        // family is read. Only IPv4 passes, which is why the size given below is that of
        // sockaddr_in.
        if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET) continue;
        char text[1025] = {};
        if (getnameinfo(entry->ifa_addr, sizeof(sockaddr_in), text, sizeof text, nullptr, 0,
                        NI_NUMERICHOST) != 0)
            continue;
        list.push_back({entry->ifa_name, text, (entry->ifa_flags & IFF_UP) != 0,
                        (entry->ifa_flags & IFF_LOOPBACK) != 0});
    }
    freeifaddrs(all);
    return list;
}

std::string RemoteState::systemHostName() {
    char host[HOST_NAME_MAX + 1] = {};
    // One byte is held back so that a name cut short still ends in a zero.
    if (gethostname(host, sizeof host - 1) != 0) return "";
    std::string name = host;
    // Keeps the part before the first dot: "studio.lan" becomes "studio", to which addresses adds
    // ".local". Without a dot, find returns npos and the whole name stays.
    return name.substr(0, name.find('.'));
}

// Makes typed and computed codes comparable: "123 456" and "123-456" both become "123456".
std::string RemoteState::digits(std::string_view text) {
    std::string kept;
    for (char c : text) {
        if (c >= '0' && c <= '9') kept.push_back(c);
    }
    return kept;
}

} // namespace fb
