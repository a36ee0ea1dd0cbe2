/*
 * Carries TCP connections made to loopback ports over to Unix sockets. The constructor binds each
 * port and starts an accept loop for it; the loop hands each connection to carry, which connects
 * to the gate and starts two copies, one per direction. The coroutines are detached and make no
 * progress until the context runs.
 */
#include "FernbrightCage/GateRelay.hpp"

#include "FBAgents/GateAccept.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/local/stream_protocol.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include <fcntl.h>

namespace fb {
namespace {

// Errors come back as values beside the result, so the coroutines handle them in line without
// exceptions.
constexpr auto tuple = asio::experimental::as_tuple(asio::use_awaitable);

/// Copies one direction; at its end the other side learns that nothing more comes.
template <class From, class To>
asio::awaitable<void> copy(std::shared_ptr<From> from, std::shared_ptr<To> to) {
    std::vector<char> buffer(65536);
    for (;;) {
        auto [error, count] = co_await from->async_read_some(asio::buffer(buffer), tuple);
        // Looked at before the error, so that bytes delivered together with one are still passed
        // on.
        if (count > 0) {
            auto [sendError, sent] =
                co_await asio::async_write(*to, asio::buffer(buffer.data(), count), tuple);
            if (sendError) break;
        }
        if (error) {
            std::error_code ignored;
            // Closes the sending half alone: the other direction can still deliver an answer after
            // this one has ended.
            to->shutdown(asio::socket_base::shutdown_send, ignored);
            co_return;
        }
    }
    // Reached when sending failed. Closing both sockets also ends a read the other copy is waiting
    // in.
    std::error_code ignored;
    from->close(ignored);
    to->close(ignored);
}

} // namespace

GateRelay::GateRelay(asio::io_context& context, const std::vector<std::pair<int, std::string>>& relays) {
    for (const auto& [port, socket] : relays) {
        auto acceptor = std::make_unique<asio::ip::tcp::acceptor>(
            context,
            asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), static_cast<std::uint16_t>(port)));
        ::fcntl(acceptor->native_handle(), F_SETFD, FD_CLOEXEC); // the agent does not inherit the listener
        // The coroutine keeps a reference to the acceptor, which therefore lives on the heap,
        // where growth of the vector does not move it.
        asio::co_spawn(context, accept(*acceptor, socket), asio::detached);
        acceptors.push_back(std::move(acceptor));
    }
}

asio::awaitable<void> GateRelay::accept(asio::ip::tcp::acceptor& acceptor, std::string socket) {
    for (;;) {
        auto agent = co_await acceptPatiently(acceptor);
        if (!agent) co_return;
        ::fcntl(agent->native_handle(), F_SETFD, FD_CLOEXEC);
        asio::co_spawn(acceptor.get_executor(), carry(std::move(*agent), socket), asio::detached);
    }
}

asio::awaitable<void> GateRelay::carry(asio::ip::tcp::socket agent, std::string socket) {
    auto executor = agent.get_executor();
    // Shared by the two copies, so the sockets stay open until the later one finishes or a failed
    // send closes them.
    auto inbound = std::make_shared<asio::ip::tcp::socket>(std::move(agent));
    auto outbound = std::make_shared<asio::local::stream_protocol::socket>(executor);
    auto [error] = co_await outbound->async_connect(asio::local::stream_protocol::endpoint(socket), tuple);
    if (error) co_return; // the gate is gone: the agent's connection closes
    ::fcntl(outbound->native_handle(), F_SETFD, FD_CLOEXEC);
    asio::co_spawn(executor, copy(inbound, outbound), asio::detached);
    asio::co_spawn(executor, copy(outbound, inbound), asio::detached);
}

} // namespace fb
