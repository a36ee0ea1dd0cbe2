#pragma once
// The engine's whole phone-link state: identity, listener, relay, paired devices, open connections, the
// pairing window and the command budgets. Touched only on the engine's executor.

#include "FBCore/Values.hpp"
#include "FBCore/WireRemote.hpp"
#include "FBLink/HostPairing.hpp"
#include "FBLink/LinkIdentity.hpp"
#include "FBLink/LinkMessages.hpp"

#include <asio/any_io_executor.hpp>
#include <asio/steady_timer.hpp>

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace fb {

class LinkListener;
class Postman;
class RemotePeer;

/// A device's command budget: a burst of `limit` commands, refilled at `rate` a second.
struct CommandBudget {
    static constexpr double limit = 20;
    static constexpr double rate = 5;

    double tokens = limit;
    Date stamp;

    /// Brings the tokens up to `now` (time that ran backwards adds none) and takes one when there is one.
    bool take(Date now);
};

/// The one open pairing window.
struct OpenPairing {
    /// Opening time plus this many seconds.
    static constexpr double lifetime = 180;
    /// The number of phones that may leave without an answer before the window closes.
    static constexpr int abandonLimit = 5;

    /// Resumed once with the answer the waiting phone gets.
    struct Waiter {
        explicit Waiter(const asio::any_io_executor& executor) : wake(executor) {}
        std::optional<PairAnswer> answer;
        asio::steady_timer wake;
        void resume(PairAnswer given) {
            answer = std::move(given);
            wake.cancel();
        }
    };

    Bytes secret;
    std::string link;
    Date expiresAt;
    int abandoned = 0;
    std::set<Bytes> seen;
    std::optional<UUID> holder;
    std::optional<PairingRequest> request;
    std::string code;
    Bytes key;
    DeviceInfo info;
    std::shared_ptr<Waiter> waiter;
};

/// One network interface address as the system lists it.
struct InterfaceAddress {
    std::string name;
    std::string address; ///< numeric IPv4 text
    bool up = true;
    bool loopback = false;
};

struct RemoteState {
    /// The most open phone connections, and confirmed connections of one device.
    static constexpr std::size_t connectionLimit = 24;
    static constexpr std::size_t perDevice = 4;
    static constexpr std::uint16_t defaultPort = 47800;

    struct Connection {
        std::shared_ptr<RemotePeer> peer;
        Date since;
        bool relayed = false;
        std::optional<std::string> device;
    };

    std::optional<LinkIdentity> identity;
    std::shared_ptr<LinkListener> listener;
    std::shared_ptr<Postman> postman;
    std::string relayProblem;
    bool starting = false;
    std::uint16_t port = 0;
    std::string problem;
    std::map<std::string, PairedDevice> devices;
    std::map<UUID, Connection> peers;
    std::optional<OpenPairing> pairing;
    std::map<std::string, CommandBudget> budgets;
    std::set<std::string> unsavedSeen;
    Date lastSeenSave;

    /// Whether a confirmed connection belongs to the device.
    bool connected(const std::string& device) const;

    /// The reachable addresses: the local host name with ".local", then the plausible IPv4 addresses of the
    /// interfaces that are up and not loopback, Ethernet and Wi-Fi first, without link-local or repeats.
    static std::vector<std::string> addresses(const std::vector<InterfaceAddress>& interfaces,
                                              const std::string& hostName);
    /// The IPv4 addresses of the system's interfaces (getifaddrs); none when listing fails.
    static std::vector<InterfaceAddress> systemInterfaces();
    /// The first label of the host name; empty when there is none.
    static std::string systemHostName();
    /// Only the characters "0" to "9".
    static std::string digits(std::string_view text);
};

} // namespace fb
