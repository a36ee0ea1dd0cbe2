// Phone connections that stay silent: each time limit is a multiple of the pipe's patience, and once it
// has passed the connection is closed and nothing of it runs. The phones dial a listener of the test,
// which hands the Mac's side of each loopback connection to the engine with a patience of its own.

#include "RemoteFixture.hpp"

#include "FBCore/Locked.hpp"
#include "FBLink/LinkListener.hpp"
#include "FBLink/LinkWait.hpp"

#include <chrono>

namespace fb::test {
namespace {

/// The patience of the Mac's side of the test's connections, in seconds.
constexpr double unit = 0.2;

/// The Mac's side of a loopback connection with the short patience. With `stalls` its opening never
/// completes and fails at its time limit.
class QuickPipe final : public LinkPipe {
public:
    QuickPipe(std::shared_ptr<LinkPipe> socket, bool stalls) : socket(std::move(socket)), stalls(stalls) {}

    double patience() const override { return unit; }
    bool relayed() const override { return false; }
    asio::awaitable<void> open(double timeout) override {
        limits.withLock([&](auto& all) { all.push_back(timeout); });
        if (stalls) {
            co_await sleepFor(bootClock(), timeout);
            throw LinkError::timeout();
        }
        co_await socket->open(timeout);
    }
    void send(Bytes frame, bool thenClose) override { socket->send(std::move(frame), thenClose); }
    asio::awaitable<Bytes> receive(std::size_t max, std::optional<double> timeout) override {
        if (timeout) limits.withLock([&](auto& all) { all.push_back(*timeout); });
        return socket->receive(max, timeout);
    }
    void close() override { socket->close(); }

    /// The time limits the pipe was asked to keep, in order.
    Locked<std::vector<double>> limits;

private:
    const std::shared_ptr<LinkPipe> socket;
    const bool stalls;
};

class RemoteTimeLimitTests : public RemoteFixture {
protected:
    void TearDown() override {
        if (listener) listener->cancel();
        RemoteFixture::TearDown();
    }

    /// Listens on loopback; the Mac's side of each connection goes to the engine as a QuickPipe.
    std::uint16_t handOver(bool stalls) {
        listener = LinkListener::make(loop.executor(), bootClock(), 0, asio::ip::address_v4::loopback());
        auto starting = listener->start([this, stalls](std::shared_ptr<LinkSocket> socket) {
            auto pipe = std::make_shared<QuickPipe>(std::move(socket), stalls);
            pipes.withLock([&](auto& all) { all.push_back(pipe); });
            asio::post(engine->executor(), [this, pipe] {
                Remote& remote = inside().remoteControl();
                remote.accepted(pipe, *remote.identity);
            });
        });
        return asio::co_spawn(loop.executor(), std::move(starting), asio::use_future).get();
    }

    LinkLoop loop;
    std::shared_ptr<LinkListener> listener;
    Locked<std::vector<std::shared_ptr<QuickPipe>>> pipes;
};

TEST_F(RemoteTimeLimitTests, ASilentConnectionIsClosedAtItsLimitAndRunsNothing) {
    port = listen();
    auto device = paired();
    std::optional<Date> seen = status().devices.at(0).lastSeen;
    enum class Says { nothing, hello };
    struct Case {
        const char* what;
        bool stalls;
        Says says;
        std::vector<double> limits;
    };
    for (const auto& c :
         std::vector<Case>{{"an opening that never completes", true, Says::nothing, {5 * unit}},
                           {"a hello that never comes", false, Says::nothing, {5 * unit, 3 * unit}},
                           {"a welcomed phone that sends no request",
                            false,
                            Says::hello,
                            {5 * unit, 3 * unit, 10 * unit}}}) {
        RemotePhone phone(handOver(c.stalls), hostKey());
        phone.identity = device->identity;
        auto began = std::chrono::steady_clock::now();
        if (c.says == Says::hello)
            phone.open();
        else
            phone.connect();
        EXPECT_TRUE(phone.closedByMac(30)) << c.what;
        std::chrono::duration<double> waited = std::chrono::steady_clock::now() - began;
        EXPECT_GE(waited.count(), c.limits.back()) << c.what;
        auto pipe = pipes.withLock([](auto& all) { return std::exchange(all, {}); });
        ASSERT_EQ(pipe.size(), 1u) << c.what;
        EXPECT_EQ(pipe[0]->limits.current(), c.limits) << c.what;
        eventually([&] { return connections() == 0; });
        RemoteStatus after = status();
        EXPECT_FALSE(after.devices.at(0).connected) << c.what;
        EXPECT_EQ(after.devices.at(0).lastSeen, seen) << c.what;
        listener->cancel();
    }
}

} // namespace
} // namespace fb::test
