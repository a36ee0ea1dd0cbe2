#pragma once
// An event loop on its own thread for the network gate's tests, with blocking loopback clients and
// small one-connection servers written as coroutines.

#include "FBAgents/Gate.hpp"
#include "FBCore/Values.hpp"
#include "tests/TempFolder.hpp"

#include <asio.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <thread>

namespace fb::testing {

class GateHarness : public ::testing::Test {
public:
    using tcp = asio::ip::tcp;
    using Serve = std::function<asio::awaitable<void>(tcp::socket&)>;

    void SetUp() override {
        thread = std::thread([this] { context.run(); });
    }
    void TearDown() override {
        if (gate) gate->close();
        asio::post(context, [this] { context.stop(); });
        thread.join();
    }

    template <class T> T await(asio::awaitable<T> operation) {
        return asio::co_spawn(context, std::move(operation), asio::use_future).get();
    }

    /// Opens the gate; its verdict records each question and answers `allow`.
    void open(bool allow, std::optional<GateURL> onward = std::nullopt, std::vector<std::string> named = {},
              GateLimits limits = {}) {
        Gate::Verdict verdict = [this, allow](std::string host, int port) -> asio::awaitable<bool> {
            std::lock_guard lock(mutex);
            asked.emplace_back(host, port);
            co_return allow;
        };
        gate = await(Gate::open(onward, verdict, named, temp / "run", limits));
    }

    /// The header line that carries the gate's token.
    std::string authorization() const {
        auto address = gate->environment().at("HTTP_PROXY");
        auto start = address.find("//") + 2;
        std::string credentials = address.substr(start, address.find('@') - start);
        return "Proxy-Authorization: Basic " + base64Encode(Bytes(credentials.begin(), credentials.end())) +
               "\r\n";
    }

    /// Sends `request` to the gate, closes the sending side and reads the answer until the gate closes.
    std::string exchange(const std::string& request) {
        asio::io_context local;
        tcp::socket socket(local);
        socket.connect({asio::ip::address_v4::loopback(), static_cast<std::uint16_t>(gate->port())});
        asio::write(socket, asio::buffer(request));
        socket.shutdown(tcp::socket::shutdown_send);
        return readAll(socket);
    }

    template <class Socket> static std::string readAll(Socket& socket) {
        std::string answer;
        std::error_code error;
        asio::read(socket, asio::dynamic_buffer(answer), error);
        return answer;
    }

    /// Listens on 127.0.0.1 and serves one connection with `serve`; returns the port.
    int serveOnce(Serve serve) {
        auto acceptor =
            std::make_shared<tcp::acceptor>(context, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
        asio::co_spawn(
            context,
            [acceptor, serve]() -> asio::awaitable<void> {
                auto socket = co_await acceptor->async_accept(asio::use_awaitable);
                co_await serve(socket);
            },
            asio::detached);
        return acceptor->local_endpoint().port();
    }

    /// Reads the rest of the stream into `into`, then closes.
    static asio::awaitable<void> drain(tcp::socket& socket, std::string& into) {
        co_await asio::async_read(socket, asio::dynamic_buffer(into),
                                  asio::experimental::as_tuple(asio::use_awaitable));
    }

    /// Sends back everything it reads until the peer closes its sending side.
    static asio::awaitable<void> echo(tcp::socket& socket) {
        std::string text;
        co_await drain(socket, text);
        co_await asio::async_write(socket, asio::buffer(text), asio::use_awaitable);
    }

    std::vector<std::pair<std::string, int>> questions() {
        std::lock_guard lock(mutex);
        return asked;
    }

    asio::io_context context;
    asio::executor_work_guard<asio::io_context::executor_type> work = asio::make_work_guard(context);
    std::thread thread;
    test::TempFolder temp;
    std::shared_ptr<Gate> gate;
    std::mutex mutex;
    std::vector<std::pair<std::string, int>> asked;
};

} // namespace fb::testing
