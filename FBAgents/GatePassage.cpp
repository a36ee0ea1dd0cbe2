/*
 * Takes one client connection from its first byte to the decision about it: read the head, route
 * it, test the address, ask for a verdict, then connect or refuse. The gate's table and the
 * running coroutine both own the passage, while the passage holds the gate only weakly. Ending it
 * sets a flag and closes the sockets, so code that resumes after a wait must look at that flag
 * before going on.
 */
#include "FBAgents/GatePassage.hpp"

#include "FBCore/Subprocess.hpp"
#include "FBCore/Unicode.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include <array>

namespace fb {
namespace {

constexpr std::size_t headLimit = 65536;
constexpr auto tuple = asio::experimental::as_tuple(asio::use_awaitable);

} // namespace

Passage::Passage(const std::shared_ptr<Gate>& gate, Client client, std::uint64_t number)
    : gate(gate), number_(number), client(std::move(client)), server(gate->strand_),
      headTimer(gate->strand_) {}

void Passage::begin(double headTimeout) {
    headTimer.expires_after(std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(headTimeout)));
    // The weak pointer keeps the timer from prolonging the passage. readingHead is tested because
    // an expiry may already be queued when the timer is cancelled.
    headTimer.async_wait([weak = weak_from_this()](std::error_code error) {
        if (auto self = weak.lock(); self && !error && self->readingHead) self->end();
    });
    asio::co_spawn(client.get_executor(), run(), asio::detached);
}

void Passage::cancel() {
    ended = true;
    headTimer.cancel();
    std::error_code ignored;
    client.close(ignored);
    server.close(ignored);
}

void Passage::end() {
    if (ended) return;
    cancel();
    // This drops the table's ownership, so callers need their own hold on the passage or must not
    // touch it afterwards.
    if (auto owner = gate.lock()) owner->passages_.erase(this);
}

asio::awaitable<void> Passage::refuse(const GateRefusal& refusal) {
    if (ended) co_return;
    auto self = shared_from_this();
    std::string bytes = refusal.bytes();
    co_await asio::async_write(client, asio::buffer(bytes), tuple);
    std::error_code ignored;
    // Closing the sending side first marks the end of the answer for the client.
    client.shutdown(asio::socket_base::shutdown_send, ignored);
    end();
}

asio::awaitable<void> Passage::run() {
    auto self = shared_from_this();
    std::vector<char> buffer(16384);
    std::size_t blank = std::string::npos;
    while (blank == std::string::npos) {
        auto [error, count] = co_await client.async_read_some(asio::buffer(buffer), tuple);
        if (ended) co_return;
        // The blank line may straddle two reads, so the search steps back three bytes: with 100
        // bytes held it starts at 97.
        std::size_t from = head.size() < 3 ? 0 : head.size() - 3;
        head.append(buffer.data(), count);
        blank = head.find("\r\n\r\n", from);
        // The limit is tested after appending, so a head may overshoot it by one read, and one
        // whose blank line has arrived is accepted.
        if (blank == std::string::npos && (error || head.size() > headLimit)) {
            readingHead = false;
            co_await refuse(GateRefusal::notUnderstood());
            co_return;
        }
    }
    readingHead = false;
    headTimer.cancel();

    auto owner = gate.lock();
    if (!owner) {
        co_await refuse(GateRefusal::noPort());
        co_return;
    }
    // Bytes read past the blank line already belong to the body or the tunnel and must be passed
    // on.
    auto routed = routeRequest(decodeUTF8(std::string_view(head).substr(0, blank)),
                               std::string_view(head).substr(blank + 4), owner->authorization_);
    if (auto* refusal = std::get_if<GateRefusal>(&routed)) {
        co_await refuse(*refusal);
        co_return;
    }
    auto request = std::get<GateRequest>(std::move(routed));
    std::string host = unicode::lowercased(request.host);
    int port = static_cast<int>(request.port);

    std::error_code notAddress;
    auto address = asio::ip::make_address(host, notAddress);
    // This comes before the verdict, so an approval cannot open a shielded literal address.
    if (!notAddress && isShielded(address) && !owner->isNamed(host)) {
        co_await refuse(GateRefusal::forbidden(host));
        co_return;
    }

    // Copies are taken and the gate released, so a long wait for the verdict does not keep it
    // alive.
    auto verdict = owner->verdict_;
    auto executor = owner->executor_;
    owner.reset();
    bool allowed = false;
    try {
        allowed = co_await asio::co_spawn(executor, verdict(host, port), asio::use_awaitable);
    } catch (const std::exception&) {
        // A verdict that throws counts as a refusal.
        allowed = false;
    }
    if (ended) co_return;
    if (!allowed) {
        co_await refuse(GateRefusal::forbidden(host));
        co_return;
    }
    co_await connect(host, port, request.tunnel, std::move(request.first));
}

} // namespace fb
