/*
 * Runs a real gate and talks to it over TCP and Unix sockets, comparing the exact bytes a client
 * gets back. In the fixture tests a gate is opened with a verdict, `exchange` sends a raw request,
 * and `questions()` shows which host and port the verdict was asked about, so both the answer and
 * the order of the checks are pinned. Further tests cover where the socket's folder may lie, what
 * closing does to a pending question, and how proxy settings are written to and read from
 * environment variables.
 */
#include "FBAgents/Cage.hpp"
#include "FBAgents/GateRoute.hpp"
#include "FBCore/HostError.hpp"
#include "GateHarness.hpp"
#include "tests/Refusal.hpp"
#include "tests/ScopedVariable.hpp"

#include <filesystem>
#include <fstream>

namespace fb {
namespace {

using testing::GateHarness;
using Gates = GateHarness;

// The length counts the body with its final newline: 58 characters and one line feed make 59.
const std::string notUnderstood = "HTTP/1.1 400 Bad Request\r\n"
                                  "Content-Type: text/plain; charset=utf-8\r\n"
                                  "Content-Length: 59\r\n"
                                  "Connection: close\r\n\r\n"
                                  "Fern Bright's network gate did not understand the request.\n";

TEST_F(Gates, RefusalsAreByteExact) {
    open(false);
    // The authorization text ends in its own CRLF, so one more CRLF after it closes the request
    // head.
    const std::string auth = authorization();
    struct Case {
        std::string request;
        std::string answer;
    };
    // A head cut off before its blank line and one that runs to 70000 bytes without ending get the
    // same answer as plain garbage. The refused host is named in lower case, which the length of
    // 58 relies on as well.
    const Case cases[] = {
        {"HELLO\r\n\r\n", notUnderstood},
        {"GET http://example.com/ HTTP/1.1\r\nHost: exa", notUnderstood},
        {"GET / HTTP/1.1\r\n" + auth + "\r\n", GateRefusal::notHTTP().bytes()},
        {"CONNECT example.com:443 HTTP/1.1\r\n\r\n",
         "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"Fern Bright\"\r\n"
         "Content-Type: text/plain; charset=utf-8\r\nContent-Length: 77\r\nConnection: close\r\n\r\n"
         "Fern Bright's network gate answers only the proxy address it gave this task.\n"},
        {"CONNECT Example.COM:443 HTTP/1.1\r\n" + auth + "\r\n",
         "HTTP/1.1 403 Forbidden\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: 58\r\n"
         "Connection: close\r\n\r\nFern Bright did not let this task connect to example.com.\n"},
        {"CONNECT 127.0.0.1:22 HTTP/1.1\r\n" + auth + "\r\n", GateRefusal::forbidden("127.0.0.1").bytes()},
        {"CONNECT [::1]:22 HTTP/1.1\r\n" + auth + "\r\n", GateRefusal::forbidden("::1").bytes()},
        {"GET http://x/ HTTP/1.1\r\n" + std::string(70000, 'h'), notUnderstood},
    };
    for (const auto& c : cases)
        EXPECT_EQ(exchange(c.request), c.answer) << c.request.substr(0, 40);
    // Loopback and private targets are refused before anyone is asked.
    EXPECT_EQ(questions(), (std::vector<std::pair<std::string, int>>{{"example.com", 443}}));
}

TEST_F(Gates, ConnectTunnelsToALoopbackEchoServer) {
    int port = serveOnce(echo);
    // A loopback target is normally refused without a question; naming it in the third argument
    // lets the request get as far as the verdict and the echo server.
    open(true, std::nullopt, {"127.0.0.1"});
    std::string target = "127.0.0.1:" + std::to_string(port);
    // The greeting travels behind the head in the same send. The gate must hand those surplus
    // bytes to the server once the tunnel stands, or the echo would come back without them.
    auto answer = exchange("CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\n" + authorization() +
                           "\r\nhello through the gate");
    EXPECT_EQ(answer, "HTTP/1.1 200 Connection established\r\n\r\nhello through the gate");
    EXPECT_EQ(questions(), (std::vector<std::pair<std::string, int>>{{"127.0.0.1", port}}));
}

TEST_F(Gates, AbsoluteGetIsRewrittenForTheServer) {
    std::string received;
    // The server's coroutine fills `received` through a reference, so the string is declared
    // before it and compared only after the exchange has ended.
    int port = serveOnce([&received](tcp::socket& socket) -> asio::awaitable<void> {
        co_await drain(socket, received);
        co_await asio::async_write(socket, asio::buffer(std::string("HTTP/1.1 204 No Content\r\n\r\n")),
                                   asio::use_awaitable);
    });
    open(true, std::nullopt, {"localhost"});
    std::string host = "LocalHost:" + std::to_string(port);
    auto answer = exchange("GET http://" + host + "/a/b?x=1#part HTTP/1.1\r\nHost: " + host +
                           "\r\nProxy-Connection: keep-alive\r\nConnection: keep-alive\r\n" +
                           authorization() + "Accept: */*\r\n\r\nbody");
    EXPECT_EQ(answer, "HTTP/1.1 204 No Content\r\n\r\n");
    // The `Host` header keeps the client's spelling while the question below uses lower case. The
    // fragment, the token and both connection headers are gone, and the body follows the new head
    // untouched.
    EXPECT_EQ(received,
              "GET /a/b?x=1 HTTP/1.1\r\nHost: " + host + "\r\nAccept: */*\r\nConnection: close\r\n\r\nbody");
    EXPECT_EQ(questions(), (std::vector<std::pair<std::string, int>>{{"localhost", port}}));
}

TEST_F(Gates, UnreachableTargetIsABadGateway) {
    // Nothing is served on this port, so the connect is refused and the system's wording for that
    // ends the 502 text.
    auto port = Cage::freePort();
    ASSERT_TRUE(port);
    open(true, std::nullopt, {"127.0.0.1"});
    auto answer =
        exchange("CONNECT 127.0.0.1:" + std::to_string(*port) + " HTTP/1.1\r\n" + authorization() + "\r\n");
    EXPECT_EQ(
        answer,
        GateRefusal({502, "Bad Gateway", "127.0.0.1 could not be reached: Connection refused"}).bytes());
}

TEST_F(Gates, AnswersOnItsUnixSocketInAPrivateFolder) {
    open(false);
    struct stat info {};
    ASSERT_EQ(::stat((temp / "run").c_str(), &info), 0);
    // The mask drops the file type bits and leaves the permissions: the owner may do everything,
    // others nothing.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_EQ(gate->socketPath(), Gate::socketPath(temp / "run", gate->port()));

    // Used for blocking calls alone, so this context is never run.
    asio::io_context local;
    asio::local::stream_protocol::socket socket(local);
    socket.connect(gate->socketPath());
    asio::write(socket, asio::buffer("CONNECT example.org:80 HTTP/1.1\r\n" + authorization() + "\r\n"));
    // The Unix socket speaks the same protocol as the TCP port, with the same token and the same
    // refusal bytes.
    EXPECT_EQ(readAll(socket), GateRefusal::forbidden("example.org").bytes());
}

using support::refusal;

// Serves the tests that never send a request; opening a gate needs some verdict all the same.
const Gate::Verdict refuseAll = [](std::string, int) -> asio::awaitable<bool> { co_return false; };

TEST_F(Gates, WithoutARuntimeFolderTheSocketLiesInTheUsersOwnStateFolder) {
    // Whatever /run/user holds: only the variable names a runtime folder, and the shared /tmp is never used.
    test::ScopedVariable runtime("XDG_RUNTIME_DIR", std::nullopt);
    // The test does not make this folder, so the gate has to create the path down to its own
    // subfolder.
    test::ScopedVariable state("XDG_STATE_HOME", temp / "state/not-made-yet");
    gate = await(Gate::open(std::nullopt, refuseAll));
    std::string folder = temp / "state/not-made-yet/fernbright";
    EXPECT_EQ(gate->folder(), folder);
    EXPECT_EQ(gate->socketPath(), Gate::socketPath(folder, gate->port()));
    struct stat info {};
    // `lstat` does not follow links, so a link left at this path would show up as one instead of
    // passing on its target's mode.
    ASSERT_EQ(::lstat(folder.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    ASSERT_EQ(::lstat(gate->socketPath().c_str(), &info), 0);
    EXPECT_TRUE(S_ISSOCK(info.st_mode));
}

TEST_F(Gates, AFolderSomeoneElseCouldEnterOrPlantIsRefused) {
    std::filesystem::create_directory(temp / "private");
    ::chmod((temp / "private").c_str(), 0700);
    // The target would pass on its own, being private and owned by this user, so a refusal can
    // only come from the link itself.
    std::filesystem::create_directory_symlink(temp / "private", temp / "link");
    std::filesystem::create_directory(temp / "open");
    ::chmod((temp / "open").c_str(), 0755);
    std::ofstream(temp / "file") << "x";
    std::vector<std::string> folders = {"link", "open", "file"};
    // Only root may give a folder to another user. The mode of this one is right, so its owner is
    // the sole reason to refuse it.
    if (::geteuid() == 0) {
        std::filesystem::create_directory(temp / "foreign");
        ::chmod((temp / "foreign").c_str(), 0700);
        ASSERT_EQ(::chown((temp / "foreign").c_str(), 65534, 65534), 0);
        folders.push_back("foreign");
    }
    for (const auto& name : folders) {
        std::string folder = temp / name;
        EXPECT_EQ(refusal([&] { await(Gate::open(std::nullopt, refuseAll, {}, folder)); }),
                  "The network gate could not open: " + folder + " is not a private folder.")
            << name;
    }
    // Made first by someone else in the place the gate would choose, too.
    test::ScopedVariable runtime("XDG_RUNTIME_DIR", temp / "open");
    // The gate picks `fernbright` below the runtime folder, and here a link already holds that
    // name. The folder it points to must stay empty, which shows that the refusal comes before
    // anything is written through the link.
    std::filesystem::create_directory_symlink(temp / "private", temp / "open/fernbright");
    EXPECT_EQ(refusal([&] { await(Gate::open(std::nullopt, refuseAll)); }),
              "The network gate could not open: " + temp / "open/fernbright" + " is not a private folder.");
    EXPECT_TRUE(std::filesystem::is_empty(temp / "private"));
}

TEST_F(Gates, ASocketPathTooLongForAnAddressIsRefusedBeforeAnythingIsMade) {
    test::ScopedVariable runtime("XDG_RUNTIME_DIR", std::nullopt);
    // A name of 120 characters is fine for a folder but exceeds the roughly 100 bytes a Unix
    // socket address can hold. The error therefore comes from the address, and the check must run
    // before any folder is made.
    std::string state = temp / std::string(120, 's');
    test::ScopedVariable variable("XDG_STATE_HOME", state);
    EXPECT_EQ(refusal([&] { await(Gate::open(std::nullopt, refuseAll)); }),
              "The network gate could not open: File name too long");
    EXPECT_FALSE(std::filesystem::exists(state));
}

TEST_F(Gates, AVerdictAnsweredAfterCloseIsDropped) {
    std::promise<void> asking;
    // The hour stands for a user who has not answered yet; the wait ends through the cancel below,
    // not through time.
    asio::steady_timer hold(context, std::chrono::hours(1));
    Gate::Verdict verdict = [&](std::string, int) -> asio::awaitable<bool> {
        asking.set_value();
        // With `as_tuple` a cancelled wait returns its error instead of throwing, so the verdict
        // goes on to answer true after the close.
        co_await hold.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
        co_return true;
    };
    gate = await(Gate::open(std::nullopt, verdict, {}, temp / "run"));
    asio::io_context local;
    tcp::socket socket(local);
    socket.connect({asio::ip::address_v4::loopback(), static_cast<std::uint16_t>(gate->port())});
    asio::write(socket, asio::buffer("CONNECT example.org:443 HTTP/1.1\r\n" + authorization() + "\r\n"));
    // Waiting here makes sure the question is pending when the gate closes; an earlier close would
    // test nothing about late answers.
    asking.get_future().wait();
    gate->close();
    // The timer belongs to this test body: it is let go only once the cancel has run.
    std::promise<void> cancelled;
    // The wait runs on the context's thread, and a timer must not be used from two threads at
    // once, so the cancel is posted there.
    asio::post(context, [&] {
        hold.cancel();
        cancelled.set_value();
    });
    // The connection ends without a single byte: neither the 200 line nor a refusal is sent for
    // the late yes.
    EXPECT_EQ(readAll(socket), "");
    cancelled.get_future().wait();
}

TEST(GateEnvironment, ProxyVariablesCarryTheToken) {
    asio::io_context context;
    test::TempFolder temp;
    auto future =
        asio::co_spawn(context,
                       Gate::open(
                           std::nullopt, [](std::string, int) -> asio::awaitable<bool> { co_return false; },
                           {}, temp / "run"),
                       asio::use_future);
    // No thread runs this context, so opening has to finish within one handler. If it suspended,
    // nothing would resume it and `get()` would block.
    context.run_one();
    auto gate = future.get();
    auto environment = gate->environment();
    std::string address = environment.at("HTTP_PROXY");
    EXPECT_TRUE(address.starts_with("http://fernbright:"));
    EXPECT_TRUE(address.ends_with("@127.0.0.1:" + std::to_string(gate->port())));
    // A port has at most 5 digits, so exceeding the fixed text by more than 35 means a token of at
    // least 31 characters.
    EXPECT_GT(address.size(), std::string("http://fernbright:@127.0.0.1:").size() + 5 + 30);
    for (const char* name : {"http_proxy", "HTTPS_PROXY", "https_proxy", "ALL_PROXY", "all_proxy"})
        EXPECT_EQ(environment.at(name), address) << name;
    EXPECT_EQ(environment.at("NODE_USE_ENV_PROXY"), "1");
    EXPECT_EQ(environment.at("NO_PROXY"), "");
    EXPECT_EQ(environment.at("no_proxy"), "");
    // Six names carry the address, two the exceptions and one the Node switch, which makes nine; a
    // variable added later has to be tested too.
    EXPECT_EQ(environment.size(), 9u);
    gate->close();
    // Returns once no work is left, so `close()` must have ended the gate's waiting operations or
    // the test would hang here.
    context.run();
}

TEST(GateEnvironment, OnwardProxyComesFromTheFirstVariableWithAPort) {
    using Env = std::map<std::string, std::string>;
    struct Case {
        Env environment;
        std::optional<std::string> url;
    };
    // Blanks around a value are trimmed and a missing scheme becomes `http`. `HTTPS_PROXY` wins
    // over `HTTP_PROXY`, but a value without a port is passed over, so the fourth entry comes from
    // `all_proxy`, with the user name and password left out of the compared parts.
    const Case cases[] = {
        {{}, std::nullopt},
        {{{"HTTPS_PROXY", "http://proxy.example"}, {"HTTP_PROXY", "   "}}, std::nullopt},
        {{{"HTTP_PROXY", " \tproxy.example:3128 "}}, "http://proxy.example:3128"},
        {{{"HTTP_PROXY", "http://a:1"}, {"HTTPS_PROXY", "http://b:2"}}, "http://b:2"},
        {{{"HTTPS_PROXY", "http://noport"}, {"all_proxy", "socks5://user:secret@c:1080"}}, "socks5://c:1080"},
    };
    for (const auto& c : cases) {
        auto proxy = Gate::proxy(c.environment);
        // An assertion rather than an expectation, because `*c.url` below is read on the strength
        // of it.
        ASSERT_EQ(proxy.has_value(), c.url.has_value());
        if (!proxy) continue;
        EXPECT_EQ(proxy->scheme + "://" + proxy->host + ":" + std::to_string(*proxy->port), *c.url);
    }
}

} // namespace
} // namespace fb
