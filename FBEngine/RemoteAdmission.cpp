// Phone connections: taking each new pipe under the connection limit, the verdict on a hello, confirming a
// session as its device's, and forgetting a connection that ended.

#include "FBEngine/Remote.hpp"
#include "FBEngine/RemotePeer.hpp"

#include "FBCore/Assert.hpp"
#include "FBStore/Store.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include <algorithm>

namespace fb {

namespace {

/// The entry of `peers` with the earliest `since` among those that `eligible` accepts.
template <class Peers, class F> auto earliest(Peers& peers, F eligible) {
    // Returns the end iterator when nothing is eligible. The strict comparison keeps the first
    // entry found on a tie.
    auto found = peers.end();
    for (auto entry = peers.begin(); entry != peers.end(); ++entry) {
        if (!eligible(entry->first, entry->second)) continue;
        if (found == peers.end() || entry->second.since < found->second.since) found = entry;
    }
    return found;
}

} // namespace

// Takes over a new pipe on the engine thread. Access is checked again because it may have been
// switched off while the pipe waited in the queue.
void Remote::accepted(std::shared_ptr<LinkPipe> pipe, const LinkIdentity& identity) {
    FB_ASSERT(host->onEngineThread());
    if (!host->settings().remoteAccess) {
        pipe->close();
        return;
    }
    if (peers.size() >= connectionLimit) {
        std::optional<UUID> holder = pairing ? pairing->holder : std::nullopt;
        auto candidate = earliest(peers, [&](const UUID& key, const Connection& connection) {
            // Only a direct connection that has not been confirmed and does not hold the pairing
            // window may be displaced. If none is left, the newcomer is turned away instead.
            return !connection.device && !connection.relayed && key != holder;
        });
        if (candidate == peers.end()) {
            pipe->close();
            return;
        }
        candidate->second.peer->close();
        peers.erase(candidate);
    }
    // Must be read before the pipe is moved into the peer.
    bool relayed = pipe->relayed();
    std::shared_ptr<RemotePeer> peer = makePeer(std::move(pipe), identity);
    // The entry has to exist before the peer runs, because admit refuses a peer that is not in the
    // table.
    peers[peer->key] = Connection{peer, host->now(), relayed, std::nullopt};
    auto running = [](std::shared_ptr<RemotePeer> peer) -> asio::awaitable<void> {
        co_await peer->run();
    }(peer);
    asio::co_spawn(peer->strand, std::move(running), asio::detached);
}

// Decides on a hello without marking the connection as a device's; confirm does that later. In the
// two accepting results the refusal reason is a filler, and only the kind counts.
Admission Remote::admit(const Hello& hello, const UUID& peer) {
    FB_ASSERT(host->onEngineThread());
    auto refused = [](Refusal reason) { return Admission{Admission::Kind::refused, "", reason}; };
    if (!host->settings().remoteAccess || !peers.contains(peer)) return refused(Refusal::disabled);
    if (hello.purpose == LinkPurpose::pair) {
        // One phone at a time holds the window. A nonce is recorded only once its hello has proved
        // the secret, so a repeat of that hello is refused even after the window is released.
        if (!pairing || pairing->expiresAt <= host->now() || pairing->holder ||
            pairing->seen.contains(hello.nonce) || !hello.proves(pairing->secret))
            return refused(Refusal::pairingClosed);
        pairing->seen.insert(hello.nonce);
        pairing->holder = peer;
        return Admission{Admission::Kind::pair, "", Refusal::disabled};
    }
    auto device = devices.find(LinkIdentity::id(hello.deviceKey));
    // The id only finds the entry; the whole key must match as well.
    if (device == devices.end() || device->second.publicKey != hello.deviceKey)
        return refused(Refusal::unknownDevice);
    return Admission{Admission::Kind::session, device->second.id, Refusal::disabled};
}

// Called by RemotePeer::serve after the first sealed request has opened. The conditions are tested
// again, since access may have been switched off or the device removed after admit.
bool Remote::confirm(const UUID& peer, const std::string& device) {
    FB_ASSERT(host->onEngineThread());
    if (!host->settings().remoteAccess || !peers.contains(peer) || !devices.contains(device)) return false;
    auto isDevice = [&](const UUID&, const Connection& connection) { return connection.device == device; };
    if (std::size_t(std::count_if(peers.begin(), peers.end(), [&](const auto& entry) {
            return isDevice(entry.first, entry.second);
        })) >= perDevice) {
        // The new connection has no device yet and is not counted, so at the limit the oldest one
        // makes room for it.
        auto oldest = earliest(peers, isDevice);
        oldest->second.peer->close();
        peers.erase(oldest);
    }
    peers.at(peer).device = device;
    touch(device);
    try {
        bump();
    } catch (const std::exception&) {
    }
    return true;
}

// Changes memory only. The store follows from tick or stop through `unsavedSeen`, so frequent
// calls do not each cost a write.
void Remote::touch(const std::string& device) {
    FB_ASSERT(host->onEngineThread());
    if (auto found = devices.find(device); found != devices.end()) found->second.lastSeen = host->now();
    unsavedSeen.insert(device);
}

void Remote::peerClosed(const UUID& peer) {
    FB_ASSERT(host->onEngineThread());
    // Comes before the lookup, so the window is released even if the peer has already left the
    // table.
    pairingAbandoned(peer);
    auto found = peers.find(peer);
    if (found == peers.end()) return;
    bool confirmed = found->second.device.has_value();
    peers.erase(found);
    // An unconfirmed connection never counted as a connected device, so its end changes nothing
    // worth a bump.
    if (!confirmed) return;
    try {
        bump();
    } catch (const std::exception&) {
    }
}

} // namespace fb
