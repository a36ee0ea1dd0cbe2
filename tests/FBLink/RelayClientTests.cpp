#include "FBLink/CloudMailbox.hpp"
#include "FBLink/FolderMailbox.hpp"
#include "FBLink/LinkAwait.hpp"
#include "FBLink/LinkClient.hpp"
#include "FBLink/LinkHandshake.hpp"
#include "FBLink/LinkMessages.hpp"
#include "FBLink/LocalCloud.hpp"
#include "FBLink/MailboxPipe.hpp"
#include "FBLink/MailboxRelay.hpp"

#include "LinkTestSupport.hpp"
#include "tests/TempFolder.hpp"

#include <gtest/gtest.h>

#include <asio/detached.hpp>

#include <filesystem>

namespace fb {
namespace {

namespace fs = std::filesystem;

/// The Mac's side of relayed channels, as the engine's remote control would run it: it serves its box,
/// vouches for a phone whose hello proves the channel's reply box, and answers each call.
class RelayMac {
public:
    RelayMac(asio::io_context& io, std::shared_ptr<LinkClock> clock, std::shared_ptr<Mailbox> mailbox)
        : io(io) {
        // The host box is named after this identity's public key. The identity's own initializer
        // has already run when this body starts, so the key is ready here.
        postman = Postman::make(io.get_executor(), std::move(clock), std::move(mailbox),
                                MailboxName::host(identity.publicKey()));
    }

    asio::awaitable<void> serve() {
        // The handler only starts a conversation and returns, which leaves the postman free to go
        // on. The detached coroutine uses this object, so the object has to outlive its
        // conversations.
        auto serving = postman->serve([this](std::shared_ptr<MailboxPipe> pipe) {
            asio::co_spawn(io, converse(std::move(pipe)), asio::detached);
        });
        co_await std::move(serving);
    }

    LinkIdentity identity = LinkIdentity::generate();
    std::shared_ptr<Postman> postman;
    Locked<std::vector<std::string>> calls;
    /// How each channel ended on the Mac's side.
    Locked<std::vector<std::string>> endings;

private:
    asio::awaitable<void> converse(std::shared_ptr<MailboxPipe> pipe) {
        // The outcome carries a failure as a value, so the ending is recorded and the pipe closed
        // whether the talk returned or threw.
        auto talking = outcomeOf(talk(pipe));
        auto [failure, done] = co_await std::move(talking);
        std::string ending = "ended";
        try {
            if (failure) std::rethrow_exception(failure);
        } catch (const LinkError& error) {
            // A LinkError of kind closed is the normal way out once the phone says goodbye. Other
            // failures are kept as their message, so a failed comparison in the test shows what
            // went wrong.
            ending = error.kind() == LinkError::Kind::closed ? "closed" : error.what();
        } catch (const std::exception& error) {
            ending = error.what();
        }
        endings.withLock([&](auto& all) { all.push_back(ending); });
        pipe->close();
    }

    asio::awaitable<bool> talk(std::shared_ptr<MailboxPipe> pipe) {
        auto hearing = pipe->receive(LinkLimits::hello, 60);
        Bytes frame = co_await std::move(hearing);
        Hello hello = Hello::fromFrame(frame);
        // Answers go to the pipe's outbox, so it must be the box named after the device key in the
        // hello. On a mismatch the pipe is discarded before a welcome is sent, and the ending
        // reads "ended".
        if (pipe->outbox != MailboxName::device(hello.deviceKey)) {
            pipe->discard();
            co_return false;
        }
        pipe->vouch();
        auto welcome = Handshake::welcome(hello, identity);
        SecureSession session = welcome.session;
        pipe->send(welcome.frame);
        // Nothing inside breaks this loop: it is left only by an exception, such as the one that
        // reports the closed channel.
        for (;;) {
            // The sealed frame may be 1024 larger than a request, as room for what sealing adds.
            // The opened text is then held to the plain request limit.
            auto receiving = pipe->receive(LinkLimits::request + 1024);
            Bytes sealed = co_await std::move(receiving);
            // Only the call's id is used. It returns in both the answer's envelope and its text,
            // so call 2 is answered with "relayed 2".
            std::uint64_t id = LinkCoding::call(session.open(sealed, LinkLimits::request)).first;
            calls.withLock([&](auto& all) { all.push_back("call " + std::to_string(id)); });
            pipe->send(session.seal(
                LinkCoding::answer(id, Response{Response::log{"relayed " + std::to_string(id)}})));
        }
    }

    asio::io_context& io;
};

class RelayClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        pump = std::thread([this] {
            // Virtual time runs about ten times faster than real time.
            while (!stopping) {
                // Nothing else in this fixture advances the clock, so a timed wait on either side
                // would not finish without this thread.
                clock->advance(0.02);
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        });
    }
    void TearDown() override {
        stopping = true;
        // The thread is joined before the clock is cleared, so no advance can follow the clearing.
        // A std::thread destroyed while still joinable would end the process.
        pump.join();
        clock->clear();
    }

    /// A phone with no reachable endpoint talks to the Mac through its own mailbox on the same store.
    void converse(std::shared_ptr<Mailbox> macSide, std::shared_ptr<Mailbox> phoneSide) {
        RelayMac mac(io.io, clock, macSide);
        // Waiting here means the Mac is serving its box before the phone writes its first letter.
        io.run(mac.serve());
        auto relay = std::make_shared<MailboxRelay>(io.io.get_executor(), clock, phoneSide);
        LinkIdentity phone = LinkIdentity::generate();
        HostPairing pairing{mac.identity.publicKey(), "Studio", {}, Date::fromUnixSeconds(0)};
        auto client = LinkClient::make(LinkClient::Transport::tcp(io.io.get_executor(), clock), phone,
                                       pairing, {}, relay, true);

        // The calls go out one at a time on one client, and the expected texts show that its ids
        // count up from 1.
        for (std::string expected : {"relayed 1", "relayed 2"}) {
            Response response = io.run(client->send(Request{Request::remote{}}));
            EXPECT_EQ(std::get<Response::log>(response.value)._0, expected);
        }
        EXPECT_TRUE(io.run(client->isRelayed()));
        EXPECT_EQ(mac.calls.current(), (std::vector<std::string>{"call 1", "call 2"}));

        io.run(client->disconnect());
        // The phone's goodbye ends the Mac's channel; every letter is collected and removed.
        EXPECT_TRUE(
            test::eventually([&] { return mac.endings.current() == std::vector<std::string>{"closed"}; }));
        std::string host = MailboxName::host(mac.identity.publicKey()),
                    device = MailboxName::device(phone.publicKey());
        // Removal goes on in the background after the disconnect, so both boxes are polled rather
        // than read once.
        EXPECT_TRUE(test::eventually([&] {
            return io.run(phoneSide->letters(host)).empty() && io.run(phoneSide->letters(device)).empty();
        }));
        io.run(mac.postman->stop());
    }

    std::shared_ptr<test::ManualClock> clock = std::make_shared<test::ManualClock>();
    test::IOThread io;
    test::TempFolder root;
    // Written by the test's thread while the pump thread reads it, hence atomic.
    std::atomic<bool> stopping = false;
    std::thread pump;
};

TEST_F(RelayClientTest, ThroughAFolderMailbox) {
    // Two separate mailbox objects on one path: the sides have only the folder and the clock in
    // common.
    converse(std::make_shared<FolderMailbox>(root.path / "box", clock),
             std::make_shared<FolderMailbox>(root.path / "box", clock));
}

TEST_F(RelayClientTest, ThroughTheCloudMailbox) {
    // Each call builds a new LocalCloud on the same folder, so what one side writes reaches the
    // other through the stored files and not through a shared object.
    auto store = [&] { return std::make_shared<LocalCloud>(root.path / "cloud", clock); };
    converse(CloudMailbox::make(store(), true, clock), CloudMailbox::make(store(), true, clock));
}

} // namespace
} // namespace fb
