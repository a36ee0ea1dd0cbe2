#include "IPCClient.hpp"

#include "IPCFrame.hpp"
#include "IPCPacket.hpp"
#include "IPCSocket.hpp"

#include "FBCore/Completion.hpp"
#include "FBCore/HostError.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <exception>
#include <map>
#include <mutex>
#include <utility>

namespace fb {

namespace {

/// How one exchange ended: the reply's bytes, or an error.
struct Outcome {
    std::exception_ptr error;
    std::string bytes;
};

const char* const unreachable = "The background service is not reachable.";

Outcome failure(const char* sentence) {
    return Outcome{std::make_exception_ptr(HostError(sentence)), {}};
}

/// Lets the first of an exchange's completions resume the waiting send; the later ones do nothing.
class Once {
public:
    explicit Once(std::unique_ptr<PendingHandler<Outcome>> continuation)
        : continuation(std::move(continuation)) {}

    void complete(Outcome outcome) {
        std::unique_ptr<PendingHandler<Outcome>> taken;
        {
            std::lock_guard guard(lock);
            taken = std::move(continuation);
        }
        if (taken) taken->resume(std::move(outcome));
    }

private:
    std::mutex lock;
    std::unique_ptr<PendingHandler<Outcome>> continuation;
};

} // namespace

/// One connection to the service. Its state lives on its stream's strand; it ends (and fails what is
/// still waiting) when the service closes it, when it cannot connect, or when it is invalidated.
class XPCHost::Connection : public std::enable_shared_from_this<Connection> {
public:
    static std::shared_ptr<Connection> open(const asio::any_io_executor& executor,
                                            std::filesystem::path socket) {
        std::shared_ptr<Connection> connection(new Connection(executor));
        asio::co_spawn(connection->stream->strand(), run(connection, std::move(socket)), asio::detached);
        return connection;
    }

    bool alive() const { return !closed; }
    /// The service's process once connected to one of this user; 0 before.
    pid_t peer() const { return peerPid; }

    /// Sends one packet under a fresh id and completes `once` with its reply, the connection's loss or
    /// the time-out.
    void exchange(std::string packet, std::shared_ptr<Once> once,
                  std::chrono::steady_clock::duration timeout) {
        asio::post(stream->strand(), [self = shared_from_this(), packet = std::move(packet),
                                      once = std::move(once), timeout]() mutable {
            if (self->closed) {
                once->complete(failure(unreachable));
                return;
            }
            std::uint64_t id = ++self->lastID;
            auto timer = std::make_unique<asio::steady_timer>(self->stream->strand(), timeout);
            timer->async_wait([weak = self->weak_from_this(), id](std::error_code error) {
                auto connection = weak.lock();
                if (!error && connection)
                    connection->settle(id, failure("The background service did not answer in time."));
            });
            self->pending.emplace(id, Exchange{std::move(once), std::move(timer)});
            self->stream->write(id, std::move(packet));
        });
    }

    /// Closes the connection from any thread; what waits fails as unreachable.
    void invalidate() {
        closed = true;
        stream->close();
    }

private:
    struct Exchange {
        std::shared_ptr<Once> once;
        std::unique_ptr<asio::steady_timer> timer;
    };

    explicit Connection(const asio::any_io_executor& executor) : stream(FrameStream::make(executor)) {}

    static asio::awaitable<void> run(std::shared_ptr<Connection> self, std::filesystem::path socket) {
        try {
            co_await self->stream->socket().async_connect(
                asio::local::stream_protocol::endpoint(socket.string()), asio::use_awaitable);
            // The app trusts only a service of its own user, as the service trusts only its user's app.
            ucred peer{};
            socklen_t size = sizeof peer;
            if (::getsockopt(self->stream->socket().native_handle(), SOL_SOCKET, SO_PEERCRED, &peer, &size) ==
                    0 &&
                peer.uid == ::geteuid()) {
                self->peerPid = peer.pid;
                self->stream->start();
                for (;;) {
                    FrameStream::Frame frame = co_await self->stream->read();
                    self->settle(frame.id, Outcome{nullptr, std::move(frame.payload)});
                }
            }
        } catch (const std::exception&) {
            // Refused, closed by the service, or invalidated here: all end the same way.
        }
        self->closed = true;
        self->stream->close();
        for (auto& [id, exchange] : std::exchange(self->pending, {}))
            exchange.once->complete(failure(unreachable));
    }

    /// Ends a waiting exchange; one already ended (a reply after its time-out) is dropped.
    void settle(std::uint64_t id, Outcome outcome) {
        auto found = pending.find(id);
        if (found == pending.end()) return;
        Exchange exchange = std::move(found->second);
        pending.erase(found);
        exchange.once->complete(std::move(outcome));
    }

    std::shared_ptr<FrameStream> stream;
    std::map<std::uint64_t, Exchange> pending;
    std::uint64_t lastID = 0;
    std::atomic<bool> closed = false;
    std::atomic<pid_t> peerPid = 0;
};

XPCHost::XPCHost(asio::any_io_executor executor, LocalService service)
    : XPCHost(std::move(executor), std::move(service),
              Settings{std::chrono::seconds(30), LocalService::team()}) {}

XPCHost::XPCHost(asio::any_io_executor executor, LocalService service, Settings settings)
    : service(std::move(service)), executor(std::move(executor)), settings(std::move(settings)) {}

XPCHost::~XPCHost() {
    disconnect();
}

std::shared_ptr<XPCHost::Connection> XPCHost::connection() {
    return cached.withLock([&](std::shared_ptr<Connection>& current) {
        if (current && current->alive()) return current;
        // Both checks come before anything is contacted; a failure caches nothing.
        service.requirement(service.name, settings.team);
        current = Connection::open(executor, socketPath(service));
        return current;
    });
}

void XPCHost::disconnect() {
    auto taken =
        cached.withLock([](std::shared_ptr<Connection>& current) { return std::exchange(current, nullptr); });
    if (taken) taken->invalidate();
}

std::optional<pid_t> XPCHost::servicePid() const {
    const auto current = cached.current();
    if (!current || !current->alive() || current->peer() <= 0) return std::nullopt;
    return current->peer();
}

asio::awaitable<Response> XPCHost::send(Request request) {
    std::shared_ptr<Connection> link = connection();
    std::string packet = toJsonText(Packet{.request = std::move(request)}, DateChannel::wire);
    if (packet.size() > FrameHeader::maxPayload) throw HostError("The request is too large.");

    Outcome outcome = co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(Outcome)>(
        [&](auto handler) {
            auto once = std::make_shared<Once>(PendingHandler<Outcome>::make(std::move(handler)));
            link->exchange(std::move(packet), std::move(once), settings.timeout);
        },
        asio::use_awaitable);
    if (outcome.error) std::rethrow_exception(outcome.error);

    Response response = fromJsonText<Response>(outcome.bytes, DateChannel::wire);
    if (auto* error = std::get_if<Response::error>(&response.value)) throw HostError(error->_0);
    co_return response;
}

} // namespace fb
