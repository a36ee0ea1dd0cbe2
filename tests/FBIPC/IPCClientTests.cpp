/*
 * Runs the client end of the connection against a fake service on a local socket. A test usually
 * starts the fake with serve(), builds a host with client() and sends from the test thread, while
 * the socket work runs on the IO thread. The shared `answer` decides what the fake does with a
 * frame: text is sent back at once, while none leaves the exchange open until the test replies by
 * hand, closes the connections or lets the send time out. Counts of connections and received
 * frames then show what the host did on the wire.
 */
#include "FBIPC/IPCClient.hpp"
#include "FBIPC/IPCPacket.hpp"
#include "FBIPC/IPCSocket.hpp"

#include "FBCore/HostError.hpp"

#include "FakeService.hpp"
#include "IPCTestSupport.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <future>

#include <unistd.h>

namespace fb {
namespace {

const std::string unreachable = "The background service is not reachable.";
const std::string lateSentence = "The background service did not answer in time.";

std::string logReply(const std::string& text) {
    return toJsonText(Response{Response::log{text}}, DateChannel::wire);
}

Request remote() {
    return Request{Request::remote{}};
}

class ClientTest : public ::testing::Test {
protected:
    // Ends the IO work while the members still exist. `fake` is declared last and so destroyed
    // first, and its handler reads `answer` on the IO thread.
    void TearDown() override { io.stop(); }

    /// A fake service that answers each frame with `answer`, or leaves it when that is none.
    void serve() {
        // `answer` is read anew for each frame, so a test can change the reply between two sends
        // without starting another service.
        fake = std::make_unique<test::FakeService>(io.io, socketPath(service), [this](const auto&) {
            return answer.withLock([](auto& bytes) { return bytes; });
        });
    }

    // The long default keeps the time-out out of tests that are not about it. Passing no team
    // gives a host that refuses to send.
    std::unique_ptr<XPCHost> client(std::chrono::milliseconds timeout = std::chrono::seconds(30),
                                    std::optional<std::string> team = "AB12CD34EF") {
        return std::make_unique<XPCHost>(io.io.get_executor(), service, XPCHost::Settings{timeout, team});
    }

    Response send(XPCHost& host, Request request = remote()) { return io.run(host.send(std::move(request))); }

    /// The text of the error a send ends with, or "" when it succeeds.
    std::string failure(XPCHost& host, Request request = remote()) {
        // Any std::exception counts, so a decoding error shows up as its text too and cannot pass
        // for a success.
        try {
            send(host, std::move(request));
        } catch (const std::exception& error) {
            return error.what();
        }
        return "";
    }

    // Starts a send without waiting for it, so a test can hold several exchanges open. get() on
    // the future returns the reply or rethrows the error; the host is held by reference and must
    // outlive the exchange.
    std::future<Response> start(XPCHost& host, Request request = remote()) {
        return asio::co_spawn(io.io, host.send(std::move(request)), asio::use_future);
    }

    test::TempFolder root;
    test::RuntimeFolder runtime{root.path};
    test::IOThread io;
    LocalService service{"client"};
    // Written by the test thread and read by the fake's handler on the IO thread, hence the lock.
    Locked<std::optional<std::string>> answer{logReply("ok")};
    std::unique_ptr<test::FakeService> fake;
};

TEST_F(ClientTest, TheFirstSendConnectsAndLaterSendsShareTheConnection) {
    serve();
    auto host = client();
    Request request{Request::timeline{UUID::random(), 9, 50}};
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(std::get<Response::log>(send(*host, request).value)._0, "ok");

    EXPECT_EQ(fake->connections(), 1u);
    auto frames = fake->received();
    ASSERT_EQ(frames.size(), 3u);
    // The ids rise with each send, which keeps the exchanges of one connection apart.
    EXPECT_LT(frames[0].id, frames[1].id);
    EXPECT_LT(frames[1].id, frames[2].id);
    Json packet = parseJson(frames[0].payload);
    EXPECT_EQ(packet["version"], 3);
    EXPECT_EQ(packet["request"], toJson(request, DateChannel::wire));
}

// An error reply and an undecodable one each fail their own send only: the last send still
// succeeds, on the same single connection.
TEST_F(ClientTest, RepliesAreReturnedOrThrown) {
    serve();
    auto host = client();
    answer.withLock([](auto& bytes) {
        bytes = toJsonText(Response{Response::error{"That task no longer exists"}}, DateChannel::wire);
    });
    try {
        send(*host);
        ADD_FAILURE() << "an error reply was returned";
    } catch (const HostError& error) {
        EXPECT_EQ(error.description, "That task no longer exists");
    }

    // Empty bytes are what a service sends when it cannot write its response.
    answer.withLock([](auto& bytes) { bytes = ""; });
    EXPECT_THROW(send(*host), DecodeError);

    answer.withLock([](auto& bytes) { bytes = logReply("fine"); });
    EXPECT_EQ(std::get<Response::log>(send(*host).value)._0, "fine");
    EXPECT_EQ(fake->connections(), 1u);
}

TEST_F(ClientTest, ExchangesInFlightOnOneConnectionEndInAnyOrder) {
    answer.withLock([](auto& bytes) { bytes.reset(); });
    serve();
    auto host = client();
    auto first = start(*host);
    // Waiting for the first frame before the second send fixes the order, so frames[0] belongs to
    // `first` and frames[1] to `second`.
    ASSERT_TRUE(test::eventually([&] { return fake->received().size() == 1; }));
    auto second = start(*host);
    ASSERT_TRUE(test::eventually([&] { return fake->received().size() == 2; }));

    auto frames = fake->received();
    // Answered in reverse. A client that matched replies by arrival instead of by id would hand
    // "second" to the first send.
    fake->reply(frames[1], logReply("second"));
    EXPECT_EQ(std::get<Response::log>(second.get().value)._0, "second");
    // A wait of zero only looks at the state: the other exchange's reply must not have ended this
    // one.
    EXPECT_EQ(first.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
    fake->reply(frames[0], logReply("first"));
    EXPECT_EQ(std::get<Response::log>(first.get().value)._0, "first");
    EXPECT_EQ(fake->connections(), 1u);
}

TEST_F(ClientTest, AServiceThatGoesAwayFailsWhatWaitsAndTheNextSendConnectsAgain) {
    answer.withLock([](auto& bytes) { bytes.reset(); });
    serve();
    auto host = client();
    auto waiting = start(*host);
    // The frame has to be with the service before the connections close; otherwise the test might
    // cover a failed connect instead of a lost exchange.
    ASSERT_TRUE(test::eventually([&] { return fake->received().size() == 1; }));
    fake->closeAll();
    try {
        waiting.get();
        ADD_FAILURE() << "the send succeeded";
    } catch (const HostError& error) {
        EXPECT_EQ(error.description, unreachable);
    }

    // closeAll() ended the connections but the fake still listens, so the same host gets through
    // again and the count rises to two.
    answer.withLock([](auto& bytes) { bytes = logReply("back"); });
    EXPECT_EQ(std::get<Response::log>(send(*host).value)._0, "back");
    EXPECT_EQ(fake->connections(), 2u);
}

TEST_F(ClientTest, ASilentServiceTimesOutAndTheConnectionIsKept) {
    answer.withLock([](auto& bytes) { bytes.reset(); });
    serve();
    auto host = client(std::chrono::milliseconds(50));
    EXPECT_EQ(failure(*host), lateSentence);

    // The late reply is dropped; the next exchange on the same connection gets its own.
    fake->reply(fake->received().at(0), logReply("late"));
    // A client that gave the next reply on the connection to whichever send was waiting would
    // return "late" here.
    answer.withLock([](auto& bytes) { bytes = logReply("on time"); });
    EXPECT_EQ(std::get<Response::log>(send(*host).value)._0, "on time");
    EXPECT_EQ(fake->connections(), 1u);
}

// With a time-out of 1 ms the reply and the timer finish close together, so either may win in any
// of the 50 rounds. Both outcomes are accepted; any other error text fails.
TEST_F(ClientTest, AReplyAndTheTimeOutRacingResumeTheSendOnce) {
    serve();
    auto host = client(std::chrono::milliseconds(1));
    for (int i = 0; i < 50; ++i) {
        std::string error = failure(*host);
        EXPECT_TRUE(error.empty() || error == lateSentence) << error;
    }
}

TEST_F(ClientTest, WithoutAServiceTheSendFails) {
    // serve() is not called, so nothing listens at the socket path. The second send shows that a
    // failed connect leaves the host able to try again and report the same error.
    auto host = client();
    EXPECT_EQ(failure(*host), unreachable);
    EXPECT_EQ(failure(*host), unreachable);
}

TEST_F(ClientTest, WithoutATeamNothingIsContacted) {
    serve();
    auto untrusted = client(std::chrono::seconds(30), std::nullopt);
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(failure(*untrusted),
                  "The background service needs components signed by the same developer team.");
    // The control: a host with a team does connect, so the count of one below is its own and the
    // two refused sends opened nothing.
    send(*client());
    EXPECT_EQ(fake->connections(), 1u);
}

TEST_F(ClientTest, DisconnectMakesTheNextSendConnectAgain) {
    serve();
    auto host = client();
    send(*host);
    // Only the connection is dropped. The host stays usable and opens its second connection on the
    // next send.
    host->disconnect();
    send(*host);
    EXPECT_EQ(fake->connections(), 2u);
}

TEST_F(ClientTest, TheServicesProcessIsKnownWhileConnected) {
    serve();
    auto host = client();
    EXPECT_EQ(host->servicePid(), std::nullopt) << "nothing contacted yet";
    send(*host);
    EXPECT_EQ(host->servicePid(), ::getpid()) << "the socket names the fake service's process, this one";
    host->disconnect();
    EXPECT_EQ(host->servicePid(), std::nullopt) << "none once closed";
}

TEST_F(ClientTest, ARequestThatCannotBeWrittenFailsBeforeAnythingIsSent) {
    serve();
    auto host = client();
    NewTask task;
    // JSON has no form for NaN, so encoding the request throws.
    task.budget = std::nan("");
    EXPECT_THROW(send(*host, Request{Request::command{
                                 Command{UUID::random(), CommandOp{CommandOp::createTask{task}}}}}),
                 EncodeError);
    // A good send gives the fake one frame to count. Had the failed request left anything on the
    // wire, the count would be two.
    send(*host);
    EXPECT_EQ(fake->received().size(), 1u);
}

} // namespace
} // namespace fb
