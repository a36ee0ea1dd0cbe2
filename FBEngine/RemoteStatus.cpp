// How phone access stands, for the app and for every sync reply, and unpairing a device.

#include "FBEngine/Remote.hpp"
#include "FBEngine/RemotePeer.hpp"

#include "FBCore/Assert.hpp"
#include "FBLink/Postman.hpp"
#include "FBStore/Store.hpp"

#include <algorithm>

namespace fb {

RemoteStatus Remote::status() const {
    const HostSettings& settings = host->settings();
    RemoteStatus status;
    status.enabled = settings.remoteAccess;
    status.listening = listener != nullptr;
    status.port = port;
    if (listener) status.addresses = addresses();
    status.problem = problem;
    if (identity) status.fingerprint = identity->fingerprint();
    for (const auto& [id, device] : devices) {
        // A copy, because connected is worked out for this answer from the open connections and
        // the stored record must not change.
        PairedDevice shown = device;
        shown.connected = connected(id);
        status.devices.push_back(std::move(shown));
    }
    // The map yields devices in id order; the stable sort puts the earliest paired first and keeps
    // id order for equal times.
    std::stable_sort(status.devices.begin(), status.devices.end(),
                     [](const PairedDevice& a, const PairedDevice& b) { return a.pairedAt < b.pairedAt; });
    if (pairing) status.pairing = PairingWindow{pairing->link, pairing->expiresAt, pairing->request};
    status.relay.enabled = settings.remoteAccess && settings.remoteRelay;
    // A relay that keeps failing to read its box runs but collects nothing.
    std::string trouble = postman ? postman->trouble() : "";
    status.relay.ready = postman != nullptr && trouble.empty();
    // A problem in relayProblem takes precedence over the postman's own trouble. While the relay
    // is switched off the text stays empty, whatever either of them says.
    status.relay.problem = status.relay.enabled ? (relayProblem.empty() ? trouble : relayProblem) : "";
    // The set reduces several relayed connections of one device to a single id. Connections that
    // have no device yet are left out.
    std::set<std::string> relayed;
    for (const auto& [key, connection] : peers) {
        if (connection.relayed && connection.device) relayed.insert(*connection.device);
    }
    status.relayed.assign(relayed.begin(), relayed.end());
    return status;
}

// Counts devices, not connections: a phone with two open connections adds one. The last field only
// tells whether a postman exists, whereas status() also requires it to be free of trouble.
RemoteBrief Remote::brief() const {
    std::set<std::string> connectedDevices;
    for (const auto& [key, connection] : peers) {
        if (connection.device) connectedDevices.insert(*connection.device);
    }
    return RemoteBrief{host->settings().remoteAccess, std::int64_t(devices.size()),
                       std::int64_t(connectedDevices.size()), postman != nullptr};
}

void Remote::removeDevice(const std::string& id) {
    FB_ASSERT(host->onEngineThread());
    if (!devices.contains(id)) return;
    // The store goes first: if deleting throws, the maps below still hold the device and match
    // what is stored.
    host->store().deleteDevice(id, "device:" + id);
    devices.erase(id);
    budgets.erase(id);
    unsavedSeen.erase(id);
    // Closes the sockets without erasing entries from the map being walked. The device is already
    // gone from devices, so handleRemote refuses a request that still arrives on one of these
    // connections.
    for (const auto& [key, connection] : peers) {
        if (connection.device == id) connection.peer->close();
    }
    bump();
}

} // namespace fb
