/*
 * Checks where the service's socket is placed, who may own its folder and how listeners take over
 * the socket file. socketFolder() picks the folder from the environment, and socketPath() also
 * validates the variant, makes the folder and returns the file's path, which a Listener then
 * opens. The tests change process-wide environment variables, so they depend on setting them
 * before asking for a path. Listeners run on an IOThread, so the effects of their end are polled
 * for and not read once.
 */
#include "FBIPC/IPCListener.hpp"
#include "FBIPC/IPCSocket.hpp"

#include "FBCore/HostError.hpp"

#include "IPCTestSupport.hpp"
#include "tests/Refusal.hpp"
#include "tests/ScopedVariable.hpp"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <optional>

namespace fb {
namespace {

namespace fs = std::filesystem;

using support::refusal;

class SocketPlaceTest : public ::testing::Test {
protected:
    test::TempFolder root;
};

using test::ScopedVariable;

TEST_F(SocketPlaceTest, TheFolderIsInTheRuntimeFolderOrElseInTheUsersStateFolder) {
    // HOME points into the test's own folder, so the fallback and whatever is created there stay
    // out of the real home.
    ScopedVariable home("HOME", (root.path / "home").string());
    ScopedVariable state("XDG_STATE_HOME", std::nullopt);
    const fs::path fallback = root.path / "home" / ".local" / "state" / "fernbright";
    ::setenv("XDG_RUNTIME_DIR", "/run/user/4242", 1);
    EXPECT_EQ(socketFolder(), "/run/user/4242/fernbright");
    // An empty or relative value counts as no runtime folder at all, so the result is the same as
    // with the variable unset.
    for (const char* unusable : {"", "relative/run"}) {
        ::setenv("XDG_RUNTIME_DIR", unusable, 1);
        EXPECT_EQ(socketFolder(), fallback) << unusable;
    }
    ::unsetenv("XDG_RUNTIME_DIR");
    EXPECT_EQ(socketFolder(), fallback);
    {
        // XDG_STATE_HOME replaces the whole of HOME/.local/state; only "fernbright" is appended to
        // it.
        ScopedVariable chosen("XDG_STATE_HOME", (root.path / "state").string());
        EXPECT_EQ(socketFolder(), root.path / "state" / "fernbright");
    }

    // The state folder need not exist yet; what is made for the socket is private to the user.
    EXPECT_EQ(socketPath(LocalService("")), fallback / "local.fernbright.host.sock");
    // The mask keeps the nine read, write and execute bits, so this demands exactly 0700 and
    // ignores bits such as setgid.
    EXPECT_EQ(fs::status(fallback).permissions() & fs::perms::all, fs::perms::owner_all);
}

TEST_F(SocketPlaceTest, AFallbackFolderThatAnotherUserMadeFirstIsRefused) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to make a folder owned by another user";
    ScopedVariable home("HOME", (root.path / "home").string());
    ::unsetenv("XDG_RUNTIME_DIR");
    fs::path planted = root.path / "home" / ".local" / "state" / "fernbright";
    fs::create_directories(planted);
    ::chmod(planted.c_str(), 0700);
    // The mode is already 0700, so the foreign owner is the only thing left to refuse.
    ASSERT_EQ(::chown(planted.c_str(), 65534, 65534), 0);
    EXPECT_EQ(refusal([&] { socketPath(LocalService("")); }),
              "The folder of the background service's socket is not private to this user.");
}

TEST_F(SocketPlaceTest, AFallbackPathTooLongForASocketAddressIsRefusedBeforeAnythingIsMade) {
    // One name of 120 characters is longer than the whole of sun_path (108 bytes on Linux, 104 on
    // macOS), wherever the temporary folder lies.
    std::string deep = (root.path / std::string(120, 'd')).string();
    ScopedVariable home("HOME", deep);
    ::unsetenv("XDG_RUNTIME_DIR");
    EXPECT_EQ(refusal([&] { socketPath(LocalService("")); }),
              "The path of the background service's socket is too long.");
    // The length has to be checked before the folders are created, or a refused path would leave
    // them behind.
    EXPECT_FALSE(fs::exists(deep));
}

TEST_F(SocketPlaceTest, TheFolderIsMadePrivateAndAnOpenOrForeignOneIsRefused) {
    const std::string notPrivate =
        "The folder of the background service's socket is not private to this user.";
    fs::path made = root.path / "made";
    preparePrivateFolder(made);
    EXPECT_EQ(fs::status(made).permissions() & fs::perms::all, fs::perms::owner_all);
    // A second call finds the folder already there and private, and accepts it, so every start of
    // the service can make this call.
    preparePrivateFolder(made);

    fs::path open = root.path / "open";
    fs::create_directory(open);
    ::chmod(open.c_str(), 0755);
    // A folder open to others is refused and not tightened to 0700.
    EXPECT_EQ(refusal([&] { preparePrivateFolder(open); }), notPrivate);

    // A link to a private folder is refused, not followed.
    fs::path link = root.path / "link";
    fs::create_directory_symlink(made, link);
    EXPECT_EQ(refusal([&] { preparePrivateFolder(link); }), notPrivate);

    fs::path file = root.path / "file";
    std::ofstream(file) << "x";
    EXPECT_EQ(refusal([&] { preparePrivateFolder(file); }), notPrivate);

    if (::geteuid() == 0) {
        fs::path foreign = root.path / "foreign";
        preparePrivateFolder(foreign);
        ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
        EXPECT_EQ(refusal([&] { preparePrivateFolder(foreign); }), notPrivate);
    }

    // Only the last folder of the path is created; a missing parent is an error.
    EXPECT_EQ(refusal([&] { preparePrivateFolder(root.path / "missing" / "inner"); }),
              "Could not create the folder of the background service's socket.");
}

TEST_F(SocketPlaceTest, AVariantThatCouldChangeThePathIsRefused) {
    test::RuntimeFolder runtime(root.path);
    EXPECT_EQ(socketPath(LocalService("")), runtime.path / "fernbright" / "local.fernbright.host.sock");
    EXPECT_EQ(socketPath(LocalService("Beta.2_x-y")),
              runtime.path / "fernbright" / "local.fernbright.Beta.2_x-y.host.sock");
    EXPECT_EQ(fs::status(runtime.path / "fernbright").permissions() & fs::perms::all, fs::perms::owner_all);

    // The NUL case is given its length, 5, because a plain literal would end at the NUL and pass
    // as the harmless "nul". The accented case shows that letters outside ASCII are refused too.
    for (const std::string& variant : std::vector<std::string>{"a/b", "../../x", "a b", "\xC3\xA9t\xC3\xA9",
                                                               "tab\t", std::string("nul\0x", 5)})
        EXPECT_EQ(refusal([&] { socketPath(LocalService(variant)); }),
                  "A variant may contain only letters, digits, dots, hyphens and underscores.")
            << variant;
    // The variant consists of allowed characters and fills sun_path by itself, so only the length
    // check can refuse it.
    EXPECT_EQ(refusal([&] { socketPath(LocalService(std::string(sizeof(sockaddr_un::sun_path), 'v'))); }),
              "The path of the background service's socket is too long.");
}

TEST_F(SocketPlaceTest, OneListenerOwnsASocketAndTheNextReplacesWhatItLeft) {
    // Declared before the listeners, so the io_context they use outlives them.
    test::IOThread io;
    fs::path socket = socketPath(LocalService("lock"));
    auto entry = [](Request, std::string) -> asio::awaitable<std::string> {
        co_return toJsonText(Response{Response::log{""}}, DateChannel::wire);
    };
    {
        Listener first(io.io.get_executor(), entry, "client");
        first.open(socket);
        EXPECT_TRUE(fs::is_socket(socket));
        // A second listener in the same process is refused as well, so ownership is not decided
        // per process.
        Listener second(io.io.get_executor(), entry, "client");
        EXPECT_EQ(refusal([&] { second.open(socket); }),
                  "Another Fern Bright Host is already running for this variant.");
        // The refused listener leaves the owner's socket alone.
        EXPECT_TRUE(fs::is_socket(socket));
    }
    // The file is removed on the io thread some time after the destructors have run, so a single
    // check here could come too early.
    EXPECT_TRUE(test::eventually([&] { return !fs::exists(socket); }));

    // A socket file a listener that died left behind does not stop the next one.
    int stale = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, socket.c_str());
    // bind creates the socket file and close does not delete it, which is the state a killed
    // process leaves. A plain bind to the same path would now fail with "address in use", so
    // open() has to clear the file first.
    ASSERT_EQ(::bind(stale, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(stale);
    Listener next(io.io.get_executor(), entry, "client");
    next.open(socket);
    EXPECT_TRUE(fs::is_socket(socket));
}

TEST_F(SocketPlaceTest, AServiceListensOnlyWhileAListenerHoldsItsSocket) {
    test::RuntimeFolder runtime(root.path);
    test::IOThread io;
    const LocalService service("probe");
    // A missing socket file gives false, not an exception.
    EXPECT_FALSE(serviceListening(service)) << "no socket";
    auto entry = [](Request, std::string) -> asio::awaitable<std::string> {
        co_return toJsonText(Response{Response::log{""}}, DateChannel::wire);
    };
    {
        Listener listener(io.io.get_executor(), entry, "client");
        listener.open(socketPath(service));
        EXPECT_TRUE(serviceListening(service));
    }
    // The listener's end takes its socket file with it, on its own thread.
    EXPECT_TRUE(
        test::eventually([&] { return !serviceListening(service) && !fs::exists(socketPath(service)); }));

    // The socket file of a service that died answers nothing.
    int stale = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, socketPath(service).c_str());
    ASSERT_EQ(::bind(stale, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(stale);
    // The file is there and is a socket, so the false that follows can only come from nobody
    // listening on it.
    EXPECT_TRUE(fs::is_socket(socketPath(service)));
    EXPECT_FALSE(serviceListening(service));
}

} // namespace
} // namespace fb
