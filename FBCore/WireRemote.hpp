#pragma once
// Phone access as the engine describes it: the short summary in every host description and the full
// state of the phone link with its paired phones, pairing offer and mailbox relay.

#include "Coding.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace fb {

/// The phone-access summary; every member reads tolerantly.
struct RemoteBrief {
    bool enabled = false;
    std::int64_t devices = 0;   ///< paired phones
    std::int64_t connected = 0; ///< distinct paired phones with an open connection
    bool relay = false;         ///< the mailbox relay runs

    bool operator==(const RemoteBrief&) const = default;
    FB_FIELDS(RemoteBrief, enabled, devices, connected, relay)
    FB_TOLERANT(enabled, devices, connected, relay)
};

struct PairedDevice {
    std::string id; ///< derived from the phone's public key
    std::string name;
    std::string model;
    std::string system;
    Bytes publicKey; ///< P-256 signing key, X9.63 form
    Date pairedAt;
    std::optional<Date> lastSeen;
    bool connected = false; ///< filled in for a status; stored records carry false

    bool operator==(const PairedDevice&) const = default;
    FB_FIELDS(PairedDevice, id, name, model, system, publicKey, pairedAt, lastSeen, connected)
};

/// A phone that asked to pair and waits for the Mac user's answer.
struct PairingRequest {
    std::string device;
    std::string name;
    std::string model;

    bool operator==(const PairingRequest&) const = default;
    FB_FIELDS(PairingRequest, device, name, model)
};

/// An open pairing offer.
struct PairingWindow {
    std::string link;
    Date expiresAt;
    std::optional<PairingRequest> request;

    bool operator==(const PairingWindow&) const = default;
    FB_FIELDS(PairingWindow, link, expiresAt, request)
};

struct RelayStatus {
    bool enabled = false; ///< phone access and the relay are both on
    bool ready = false;   ///< the relay runs and reads its box
    std::string problem;  ///< why it failed to start or keeps failing to read; empty while not enabled

    bool operator==(const RelayStatus&) const = default;
    FB_FIELDS(RelayStatus, enabled, ready, problem)
};

struct RemoteStatus {
    /// The most phones that can be paired at once.
    static constexpr std::int64_t deviceLimit = 5;

    bool enabled = false;
    bool listening = false;
    std::int64_t port = 0;
    std::vector<std::string> addresses;
    std::string problem;
    std::string fingerprint;
    std::vector<PairedDevice> devices; ///< ascending pairedAt
    std::optional<PairingWindow> pairing;
    RelayStatus relay;
    std::vector<std::string> relayed; ///< device ids connected through the relay, ascending

    bool operator==(const RemoteStatus&) const = default;
    FB_FIELDS(RemoteStatus, enabled, listening, port, addresses, problem, fingerprint, devices, pairing,
              relay, relayed)
};

} // namespace fb
