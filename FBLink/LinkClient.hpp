#pragma once
// The phone's side of the link: HostAPI over a session with the paired Mac's engine. It makes and keeps
// one session, numbers each request as a sealed call, and matches answers by id. Its state lives on its
// own strand; the session's reader and the calls' timers hold it weakly.

#include "HostPairing.hpp"
#include "LinkClock.hpp"
#include "LinkHandshake.hpp"
#include "LinkMessages.hpp"
#include "LinkPipe.hpp"
#include "LinkRelay.hpp"
#include "PairingOffer.hpp"

#include "FBCore/Completion.hpp"
#include "FBCore/HostAPI.hpp"

#include <asio/any_io_executor.hpp>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace fb {

class LinkClient final : public HostAPI, public std::enable_shared_from_this<LinkClient> {
public:
    /// What a client and a pairing run on: the link's executor, its clock, and how an endpoint becomes a
    /// pipe (a TCP socket; none when the endpoint cannot be one).
    struct Transport {
        asio::any_io_executor executor;
        std::shared_ptr<LinkClock> clock;
        std::function<std::shared_ptr<LinkPipe>(const LinkEndpoint&)> dial;

        /// TCP sockets on the executor, timed by the clock.
        static Transport tcp(asio::any_io_executor executor, std::shared_ptr<LinkClock> clock = bootClock());
    };

    /// An idle client; nothing is opened until the first send.
    static std::shared_ptr<LinkClient> make(Transport transport, LinkIdentity identity, HostPairing pairing,
                                            std::vector<LinkEndpoint> extra = {},
                                            std::shared_ptr<LinkRelay> relay = nullptr,
                                            bool relayAllowed = false);
    /// Closes the live session's pipe.
    ~LinkClient() override;
    LinkClient(const LinkClient&) = delete;
    LinkClient& operator=(const LinkClient&) = delete;

    const HostPairing& pairing() const { return pairing_; }
    /// The endpoint of the last session made over TCP.
    asio::awaitable<std::optional<LinkEndpoint>> endpoint();
    asio::awaitable<bool> relayAllowed();
    asio::awaitable<bool> isConnected();
    asio::awaitable<bool> isRelayed();
    /// A relay exists and may be used.
    asio::awaitable<bool> canRelay();
    /// Takes effect at the next establishment.
    asio::awaitable<void> setRelay(bool allowed);
    /// Ends the session and any establishment in progress; waiting calls fail as closed.
    asio::awaitable<void> disconnect();

    /// Sends the request as the next call, connecting first when there is no session. A
    /// `Response.error` is thrown as HostError; the link's failures as LinkError.
    asio::awaitable<Response> send(Request request) override;

    /// Pairs with the Mac of a scanned offer: hands the confirmation code to `onCode` (awaited) while the
    /// Mac user types it, and gives the pairing once the Mac agrees.
    static asio::awaitable<HostPairing> pair(Transport transport, PairingOffer offer, LinkIdentity identity,
                                             DeviceInfo device, std::vector<LinkEndpoint> extra,
                                             std::function<asio::awaitable<void>(const std::string&)> onCode);

private:
    struct Outcome {
        std::exception_ptr error;
        std::optional<Response> response;
    };
    struct Waiting {
        std::unique_ptr<PendingHandler<Outcome>> caller;
        std::unique_ptr<LinkTimer> timer;
    };
    struct Establishment {
        Completion<std::exception_ptr> done;
        bool cancelled = false;
    };
    struct Live {
        std::shared_ptr<LinkPipe> pipe;
        SecureSession session;
        std::shared_ptr<std::atomic<bool>> readerStopped;
    };

    LinkClient(Transport transport, LinkIdentity identity, HostPairing pairing,
               std::vector<LinkEndpoint> extra, std::shared_ptr<LinkRelay> relay, bool relayAllowed);

    template <class F> auto onStrand(F read);

    std::vector<LinkEndpoint> candidates() const;
    asio::awaitable<void> connect();
    asio::awaitable<void> establish(std::shared_ptr<Establishment> task);
    /// Opens the pipe and begins a session on it.
    asio::awaitable<bool> attempt(std::shared_ptr<LinkPipe> pipe, double timeout,
                                  std::shared_ptr<Establishment> task);
    asio::awaitable<bool> begin(std::shared_ptr<LinkPipe> pipe, std::shared_ptr<Establishment> task);
    static asio::awaitable<void> read(std::shared_ptr<LinkPipe> pipe, std::weak_ptr<LinkClient> client,
                                      std::shared_ptr<std::atomic<bool>> stopped);
    void deliver(const std::shared_ptr<LinkPipe>& pipe, const Bytes& frame);
    asio::awaitable<Response> call(Request request);
    void expire(std::uint64_t id);
    void lost(const std::shared_ptr<LinkPipe>& pipe, std::exception_ptr error);
    void drop(std::exception_ptr error);

    Transport transport;
    asio::any_io_executor strand; ///< everything below is touched only there
    const LinkIdentity identity;
    const HostPairing pairing_;
    const std::vector<LinkEndpoint> extra;
    const std::shared_ptr<LinkRelay> relay;
    bool relayAllowed_;
    std::optional<Live> live;
    std::shared_ptr<Establishment> connecting;
    std::map<std::uint64_t, Waiting> pending;
    std::uint64_t nextID = 0;
    std::optional<LinkEndpoint> endpoint_;
};

} // namespace fb
