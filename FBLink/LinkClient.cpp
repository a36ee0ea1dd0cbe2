/*
 * Holds one sealed session with the paired Mac and runs requests over it. send moves to the strand
 * and into call, which connects when no session is live, seals the request and waits in pending
 * under its id. establish tries the direct endpoints in turn and then the relay; begin does the
 * handshake, sets live and starts read. That loop runs outside the strand and posts what it
 * receives back to it, where deliver wakes the matching call or lost ends the session. live,
 * pending and connecting belong to the strand, and a failed session goes through drop, which fails
 * the waiting callers.
 */
#include "LinkClient.hpp"

#include "LinkAwait.hpp"
#include "LinkError.hpp"
#include "LinkSocket.hpp"

#include "FBCore/HostError.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/post.hpp>
#include <asio/strand.hpp>
#include <asio/use_awaitable.hpp>

#include <algorithm>
#include <limits>
#include <system_error>

namespace fb {

namespace {

constexpr std::size_t answerOpenLimit = LinkLimits::response + 64;

const char* const relaySilent =
    "The Mac did not answer, on this network or through iCloud. It may be asleep or turned off.";

std::exception_ptr linkError(LinkError error) {
    return std::make_exception_ptr(std::move(error));
}

/// What a cancelled establishment ends with: the task system's cancellation, not a LinkError.
std::system_error cancelled() {
    return std::system_error(std::make_error_code(std::errc::operation_canceled));
}

} // namespace

LinkClient::Transport LinkClient::Transport::tcp(asio::any_io_executor executor,
                                                 std::shared_ptr<LinkClock> clock) {
    return Transport{executor, clock,
                     [executor, clock](const LinkEndpoint& endpoint) -> std::shared_ptr<LinkPipe> {
                         return LinkSocket::make(executor, clock, endpoint);
                     }};
}

// The strand is made from the member, because the parameter of the same name has been moved from
// by then; this needs transport to be declared ahead of strand.
LinkClient::LinkClient(Transport transport, LinkIdentity identity, HostPairing pairing,
                       std::vector<LinkEndpoint> extra, std::shared_ptr<LinkRelay> relay, bool relayAllowed)
    : transport(std::move(transport)), strand(asio::make_strand(this->transport.executor)),
      identity(std::move(identity)), pairing_(std::move(pairing)), extra(std::move(extra)),
      relay(std::move(relay)), relayAllowed_(relayAllowed) {}

std::shared_ptr<LinkClient> LinkClient::make(Transport transport, LinkIdentity identity, HostPairing pairing,
                                             std::vector<LinkEndpoint> extra,
                                             std::shared_ptr<LinkRelay> relay, bool relayAllowed) {
    // The client must be owned by a shared_ptr, because its coroutines call shared_from_this.
    return std::shared_ptr<LinkClient>(new LinkClient(std::move(transport), std::move(identity),
                                                      std::move(pairing), std::move(extra), std::move(relay),
                                                      relayAllowed));
}

LinkClient::~LinkClient() {
    // Nothing runs on the strand any more: every operation holds the client.
    if (live) {
        *live->readerStopped = true;
        // The flag is already set here, so the reader returns without a report whatever its
        // receive ends with.
        live->pipe->close();
    }
}

template <class F> auto LinkClient::onStrand(F read) {
    using Result = decltype(read());
    auto self = shared_from_this();
    return asio::co_spawn(
        strand, [self, read]() -> asio::awaitable<Result> { co_return read(); }, asio::use_awaitable);
}

asio::awaitable<std::optional<LinkEndpoint>> LinkClient::endpoint() {
    co_return co_await onStrand([this] { return endpoint_; });
}

asio::awaitable<bool> LinkClient::relayAllowed() {
    co_return co_await onStrand([this] { return relayAllowed_; });
}

asio::awaitable<bool> LinkClient::isConnected() {
    co_return co_await onStrand([this] { return live.has_value(); });
}

asio::awaitable<bool> LinkClient::isRelayed() {
    co_return co_await onStrand([this] { return live && live->pipe->relayed(); });
}

asio::awaitable<bool> LinkClient::canRelay() {
    co_return co_await onStrand([this] { return relay && relayAllowed_; });
}

asio::awaitable<void> LinkClient::setRelay(bool allowed) {
    // Withdrawing the permission leaves a live relayed session open.
    co_await onStrand([this, allowed] { return relayAllowed_ = allowed; });
}

asio::awaitable<void> LinkClient::disconnect() {
    co_await onStrand([this] {
        // A running establishment is not interrupted but finds the flag at its next check;
        // forgetting it lets the next connect start afresh instead of joining it.
        if (connecting) connecting->cancelled = true;
        connecting.reset();
        drop(linkError(LinkError::closed()));
        return true;
    });
}

std::vector<LinkEndpoint> LinkClient::candidates() const {
    std::vector<LinkEndpoint> list;
    auto add = [&](const LinkEndpoint& endpoint) {
        if (std::find(list.begin(), list.end(), endpoint) == list.end()) list.push_back(endpoint);
    };
    // The endpoint that worked last comes first, and a repeat keeps its first place: with B
    // remembered, extra A and paired B and C, the order is B, A, C.
    if (endpoint_) add(*endpoint_);
    for (const auto& endpoint : extra)
        add(endpoint);
    for (const auto& endpoint : pairing_.endpoints)
        add(endpoint);
    return list;
}

asio::awaitable<void> LinkClient::connect() {
    if (live) co_return;
    // Every caller that finds an establishment running shares it; waiting rethrows its failure.
    if (auto task = connecting) co_return co_await task->done.wait();
    auto task = std::make_shared<Establishment>();
    connecting = task;
    // Spawned and not awaited directly, so that later callers can wait on the same done.
    asio::co_spawn(strand, establish(task), [task](std::exception_ptr error) { task->done.complete(error); });
    // The failure is taken as a value so that connecting is cleared before it is thrown.
    auto [failure] = co_await task->done.wait(asio::experimental::as_tuple(asio::use_awaitable));
    // disconnect may have let go of this task, and a later connect may have put its own there.
    if (connecting == task) connecting.reset();
    if (failure) std::rethrow_exception(failure);
}

namespace {

bool isRefusal(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const LinkError& error) {
        return error.kind() == LinkError::Kind::refused;
    } catch (...) {
        return false;
    }
}

/// A relayed channel that closed or timed out means the Mac is not there at all.
std::exception_ptr relayFailure(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const LinkError& error) {
        if (error.kind() == LinkError::Kind::closed || error.kind() == LinkError::Kind::timeout)
            return linkError(LinkError::failed(relaySilent));
    } catch (...) {
    }
    return failure;
}

} // namespace

asio::awaitable<bool> LinkClient::attempt(std::shared_ptr<LinkPipe> pipe, double timeout,
                                          std::shared_ptr<Establishment> task) {
    co_await pipe->open(timeout);
    auto beginning = begin(pipe, std::move(task));
    co_return co_await std::move(beginning);
}

asio::awaitable<void> LinkClient::establish(std::shared_ptr<Establishment> task) {
    auto self = shared_from_this();
    // With no endpoint to dial and no relay, this is what the caller gets.
    std::exception_ptr last = linkError(LinkError::unreachable());
    // Fixed here: a change of the permission meanwhile waits for the next establishment.
    std::shared_ptr<LinkRelay> road = relayAllowed_ ? relay : nullptr;
    std::vector<LinkEndpoint> list = candidates();
    for (const auto& endpoint : list) {
        if (task->cancelled) throw cancelled();
        auto pipe = transport.dial(endpoint);
        if (!pipe) continue;
        // With a relay to fall back on, direct attempts are kept short: three endpoints that do
        // not open cost 4.5 seconds and not 12.
        auto trying = outcomeOf(attempt(pipe, road ? 1.5 : 4.0, task));
        auto [failure, began] = co_await std::move(trying);
        if (!failure) {
            // False means another session was already live, so this endpoint is not the one in
            // use.
            if (began) endpoint_ = endpoint;
            co_return;
        }
        pipe->close();
        // A refusal is the Mac's answer: no other endpoint and no relay is asked.
        if (isRefusal(failure)) std::rethrow_exception(failure);
        last = failure;
    }
    if (!road) std::rethrow_exception(last);

    if (task->cancelled) throw cancelled();
    auto connecting = road->connect(identity.publicKey(), pairing_.hostKey);
    auto pipe = co_await std::move(connecting);
    auto trying = outcomeOf(attempt(pipe, 10, task));
    auto [failure, began] = co_await std::move(trying);
    // endpoint_ stays as it was, so the next establishment tries the direct endpoints again first.
    if (!failure) co_return;
    pipe->close();
    std::rethrow_exception(relayFailure(failure));
}

asio::awaitable<bool> LinkClient::begin(std::shared_ptr<LinkPipe> pipe, std::shared_ptr<Establishment> task) {
    auto ephemeral = LinkEphemeral::generate();
    Hello hello = Hello::make(LinkPurpose::session, identity, ephemeral, std::nullopt);
    pipe->send(hello.frame);
    Bytes answer = co_await pipe->receive(LinkLimits::hello, pipe->patience() * 8);
    SecureSession session = Handshake::accept(answer, hello, identity, ephemeral, pairing_.hostKey);
    // The strand was free while the answer was awaited, so a disconnect or another establishment
    // may have come in between.
    if (task->cancelled || live) {
        pipe->close();
        if (task->cancelled) throw LinkError::closed();
        co_return false;
    }
    auto stopped = std::make_shared<std::atomic<bool>>(false);
    // The reader gets a weak pointer, so that waiting for frames does not keep the client alive.
    // What it posts runs on the strand after this coroutine lets go of it, when live is set.
    asio::co_spawn(transport.executor, read(pipe, weak_from_this(), stopped), asio::detached);
    live.emplace(Live{pipe, std::move(session), stopped});
    co_return true;
}

asio::awaitable<void> LinkClient::read(std::shared_ptr<LinkPipe> pipe, std::weak_ptr<LinkClient> client,
                                       std::shared_ptr<std::atomic<bool>> stopped) {
    for (;;) {
        auto receiving = outcomeOf(pipe->receive(LinkLimits::frame));
        auto [failed, received] = co_await std::move(receiving);
        // Copied out of the structured binding: clang 14 cannot capture one in a lambda.
        std::exception_ptr failure = failed;
        Bytes frame = std::move(received);
        // Whoever set the flag closes the pipe on purpose, so what the receive returned no longer
        // matters.
        if (*stopped) co_return;
        auto self = client.lock();
        if (failure) {
            if (self)
                asio::post(self->strand, [self, pipe, failure = failure] { self->lost(pipe, failure); });
            co_return;
        }
        if (self)
            asio::post(self->strand, [self, pipe, frame = std::move(frame)] { self->deliver(pipe, frame); });
    }
}

void LinkClient::deliver(const std::shared_ptr<LinkPipe>& pipe, const Bytes& frame) {
    // A frame of an earlier pipe may still be queued after a reconnect and must not be opened with
    // the new session.
    if (!live || live->pipe != pipe) return;
    LinkAnswer answer;
    try {
        Bytes plaintext = live->session.open(frame, answerOpenLimit);
        answer = LinkCoding::decode<LinkAnswer>(plaintext);
    } catch (...) {
        // A frame that cannot be opened or decoded ends the session, not just one call.
        return drop(std::current_exception());
    }
    auto found = pending.find(answer.id);
    // An answer to a call that already timed out, or to no call at all, changes nothing.
    if (found == pending.end()) return;
    // Taken out before resuming, so that expire or drop cannot resume the same caller again.
    Waiting waiting = std::move(found->second);
    pending.erase(found);
    waiting.caller->resume(Outcome{nullptr, std::move(answer.response)});
}

asio::awaitable<Response> LinkClient::send(Request request) {
    auto self = shared_from_this();
    auto calling = asio::co_spawn(strand, self->call(std::move(request)), asio::use_awaitable);
    Response response = co_await std::move(calling);
    // An error the Mac answered with is thrown as HostError and leaves the session live.
    if (auto* error = std::get_if<Response::error>(&response.value)) throw HostError(error->_0);
    co_return response;
}

asio::awaitable<Response> LinkClient::call(Request request) {
    co_await connect();
    // The session may have been dropped between the end of the establishment and this point.
    if (!live) throw LinkError::closed();
    if (nextID == std::numeric_limits<std::uint64_t>::max()) throw LinkError::malformed();
    std::uint64_t id = ++nextID;
    Bytes frame;
    try {
        frame = live->session.seal(LinkCoding::encode(LinkCall{id, std::move(request)}));
    } catch (...) {
        drop(std::current_exception());
        throw;
    }
    // The wait is at least 25 seconds and grows once patience exceeds 2: a patience of 6 gives 3 *
    // 25 = 75.
    double wait = std::max(live->pipe->patience() * 0.5, 1.0) * 25;
    // Registered, sent and timed without a suspension between, so no answer can come first.
    Outcome outcome = co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(Outcome)>(
        [&](auto handler) {
            auto timer = transport.clock->after(strand, wait, [weak = weak_from_this(), id] {
                if (auto self = weak.lock()) self->expire(id);
            });
            pending.emplace(id, Waiting{PendingHandler<Outcome>::make(std::move(handler)), std::move(timer)});
            live->pipe->send(std::move(frame));
        },
        asio::use_awaitable);
    if (outcome.error) std::rethrow_exception(outcome.error);
    co_return std::move(*outcome.response);
}

void LinkClient::expire(std::uint64_t id) {
    auto found = pending.find(id);
    if (found == pending.end()) return;
    Waiting waiting = std::move(found->second);
    pending.erase(found);
    // This caller is out of the map already, so the drop below does not reach it.
    waiting.caller->resume(Outcome{linkError(LinkError::timeout()), std::nullopt});
    // One unanswered call ends the session, and every other waiting call with it.
    drop(linkError(LinkError::timeout()));
}

void LinkClient::lost(const std::shared_ptr<LinkPipe>& pipe, std::exception_ptr error) {
    // A late failure of a replaced pipe must not end its successor's session.
    if (live && live->pipe == pipe) drop(std::move(error));
}

void LinkClient::drop(std::exception_ptr error) {
    if (live) {
        *live->readerStopped = true;
        live->pipe->close();
        live.reset();
    }
    // The map is emptied first, so a call registered while these are resumed is not failed with
    // them.
    for (auto& [id, waiting] : std::exchange(pending, {}))
        waiting.caller->resume(Outcome{error, std::nullopt});
}

} // namespace fb
