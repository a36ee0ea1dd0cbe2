#pragma once
// Remote control: the engine's side of the phone link. It holds the phone-link state and runs phone access,
// the relay, admission, the pairing window, phone requests and the status; it sees the engine only through
// `RemoteHost`. Every operation runs on the engine's executor.

#include "FBEngine/RemoteState.hpp"

#include "FBCore/HostAPI.hpp"
#include "FBCore/HostSettings.hpp"
#include "FBLink/LinkClock.hpp"
#include "FBLink/LinkHandshake.hpp"
#include "FBLink/LinkLoop.hpp"
#include "FBLink/LinkPipe.hpp"

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/ip/address.hpp>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace fb {

class Mailbox;
class Store;

/// What remote control reads and may change of the engine.
class RemoteHost {
public:
    virtual ~RemoteHost() = default;
    virtual asio::any_io_executor executor() = 0;
    /// Whether the caller runs on the engine's thread, the only one that may touch remote control's state.
    virtual bool onEngineThread() const = 0;
    virtual HostSettings& settings() = 0;
    virtual Store& store() = 0;
    virtual Date now() const = 0;
    virtual void log(const std::string& line) const = 0;
    /// The agent of a task the engine holds.
    virtual std::optional<AgentKind> agentOf(const UUID& task) const = 0;
    /// Answers a request as for any client.
    virtual asio::awaitable<Response> handle(Request request, std::string client,
                                             std::optional<std::string> origin) = 0;
    virtual std::string computerName() const = 0;
};

/// The engine's verdict on a hello.
struct Admission {
    enum class Kind { session, pair, refused };
    Kind kind = Kind::refused;
    std::string device;
    Refusal reason = Refusal::disabled;
};

class Remote : public RemoteState {
public:
    static constexpr const char* identityFile = "link-identity.key";

    Remote(std::unique_ptr<RemoteHost> host, std::filesystem::path directory,
           std::shared_ptr<Mailbox> mailbox);
    /// Stops the link's loop; connections still open are dropped. The loop itself goes with the engine's
    /// context, after the engine's queued handlers, some of which may hold a phone's waiting call.
    ~Remote();
    Remote(const Remote&) = delete;
    Remote& operator=(const Remote&) = delete;

    // Where the listener binds (every interface when none), the interfaces and host name of the addresses,
    // and the link's clock: tests give their own.
    std::optional<asio::ip::address> bindAddress;
    std::function<std::vector<InterfaceAddress>()> interfaces = RemoteState::systemInterfaces;
    std::function<std::string()> hostName = RemoteState::systemHostName;
    std::shared_ptr<LinkClock> clock = bootClock();
    /// Listens on the address only and offers it as the only address.
    void listenOnly(const asio::ip::address_v4& address);
    /// The addresses offered whatever the interfaces are; none: the interfaces' and the host name's.
    std::optional<std::vector<std::string>> offered;

    // ---- phone access and the relay (RemoteAccess.cpp)
    asio::awaitable<void> start();
    asio::awaitable<void> startRelay();
    void stop();
    void stopRelay();
    asio::awaitable<void> setAccess(bool on);
    asio::awaitable<void> setRelay(bool on);
    void tick(Date now);
    void saveSeen();
    std::vector<std::string> addresses() const {
        return offered ? *offered : RemoteState::addresses(interfaces(), hostName());
    }

    // ---- connections and admission (RemoteAdmission.cpp)
    void accepted(std::shared_ptr<LinkPipe> pipe, const LinkIdentity& identity);
    Admission admit(const Hello& hello, const UUID& peer);
    bool confirm(const UUID& peer, const std::string& device);
    void touch(const std::string& device);
    void peerClosed(const UUID& peer);

    // ---- the pairing window (RemotePairing.cpp)
    void beginPairing();
    void answerPairing(const std::string& device, const std::string& code, bool allow);
    void closePairing(const std::string& text);
    asio::awaitable<PairAnswer> pairingAsked(PairAsk ask, Bytes key, std::string code, UUID peer);
    void pairingAbandoned(const UUID& peer);

    // ---- phone requests (RemoteRequests.cpp)
    asio::awaitable<Response> handleRemote(Request request, std::string device, UUID peer);
    /// The phone's view of an answer.
    static Response forPhone(Response response);

    // ---- status and devices (RemoteStatus.cpp)
    RemoteStatus status() const;
    RemoteBrief brief() const;
    void removeDevice(const std::string& id);

private:
    LinkIdentity loadIdentity() const;
    /// A new connection's peer, run on a strand of the link's loop.
    std::shared_ptr<RemotePeer> makePeer(std::shared_ptr<LinkPipe> pipe, const LinkIdentity& identity);
    /// Hands a new pipe to `accepted` on the engine, or closes it once the engine is gone.
    void deliver(std::shared_ptr<LinkPipe> pipe, const LinkIdentity& identity);
    void bump();
    void retire(std::shared_ptr<Postman> old);

    std::unique_ptr<RemoteHost> host;
    const std::filesystem::path directory;
    const std::shared_ptr<Mailbox> mailbox;
    /// The engine's liveness as the peers and the handlers see it: they hold it weakly.
    std::shared_ptr<int> alive = std::make_shared<int>(0);
    std::unique_ptr<LinkLoop> loop = std::make_unique<LinkLoop>();
};

} // namespace fb
