// fb-phone: a test phone on the link's client. It keeps its key and its pairing in a folder of its own.
//   fb-phone [--dir <folder>] pair <link>            pairs, printing the code to type on the Mac and the
//   verdict fb-phone [--dir <folder>] [--cloud-store <folder>] [--relay-only] send <request JSON>
//                                                    sends one request and prints the answer; with a cloud
//                                                    store it may relay through the cloud mailbox kept there,
//                                                    and with --relay-only it tries no endpoint first

#include "FBLink/CloudMailbox.hpp"
#include "FBLink/LinkClient.hpp"
#include "FBLink/LinkLoop.hpp"
#include "FBLink/LocalCloud.hpp"
#include "FBLink/MailboxRelay.hpp"

#include "FBCore/HostError.hpp"

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <string>

namespace {

using namespace fb;
namespace fs = std::filesystem;

fs::path defaultFolder() {
    // A variable that is set but empty counts as unset; otherwise the path would become relative
    // to the current folder.
    if (const char* data = std::getenv("XDG_DATA_HOME"); data && *data) return fs::path(data) / "fb-phone";
    const char* home = std::getenv("HOME");
    if (!home) throw std::runtime_error("Set HOME or pass --dir.");
    return fs::path(home) / ".local/share/fb-phone";
}

[[noreturn]] void fail(const std::string& what, const fs::path& path) {
    throw std::runtime_error(what + " " + path.string() + ": " + std::strerror(errno));
}

/// Writes a new file only this user can read; an existing file or a link in its place is refused.
void writeNew(const fs::path& path, const std::string& bytes) {
    // The mode is given at creation, so there is no moment at which other users could open the
    // file.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) fail("Cannot create", path);
    // A short write is not resumed but counts as a failure, and so does a failed fsync.
    bool written = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    if (::fsync(fd) != 0) written = false;
    ::close(fd);
    if (!written) fail("Cannot write", path);
}

std::string readFile(const fs::path& path) {
    // A link in the file's place is refused here as well, as in writeNew.
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) fail("Cannot read", path);
    std::string bytes;
    char buffer[4096];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;)
        bytes.append(buffer, static_cast<std::size_t>(n));
    ::close(fd);
    return bytes;
}

/// The phone's identity, made on first use.
LinkIdentity identityIn(const fs::path& folder) {
    fs::path file = folder / "identity.key";
    // The status is that of the name itself, not of a link's target. A dangling link therefore
    // counts as present and is refused by readFile, and no new key is made.
    if (!fs::exists(fs::symlink_status(file))) {
        auto identity = LinkIdentity::generate();
        Bytes raw = identity.rawRepresentation();
        // Saved before it is returned, so a key that could not be stored is never used for a
        // pairing.
        writeNew(file, std::string(raw.begin(), raw.end()));
        return identity;
    }
    std::string raw = readFile(file);
    return LinkIdentity::restore(Bytes(raw.begin(), raw.end()));
}

DeviceInfo thisDevice() {
    // The zero fill and the size less one keep the name terminated even when it is cut short.
    char name[256] = {};
    ::gethostname(name, sizeof name - 1);
    return DeviceInfo{name, "fb-phone", "Linux"};
}

// Blocks the calling thread until the operation has ended on the loop, and rethrows its exception
// here. It must not be called from the loop's own thread, which would then wait for work only it
// can do.
template <class T> T wait(LinkLoop& loop, asio::awaitable<T> operation) {
    return asio::co_spawn(loop.executor(), std::move(operation), asio::use_future).get();
}

int pair(const fs::path& folder, const std::string& link) {
    // Checked before the identity is touched, so a bad link does not create a key file.
    auto offer = PairingOffer::fromLink(link);
    if (!offer) throw std::runtime_error("This is not a pairing link.");
    LinkLoop loop;
    auto identity = identityIn(folder);
    auto pairing =
        wait(loop, LinkClient::pair(LinkClient::Transport::tcp(loop.executor()), *offer, identity,
                                    thisDevice(), {}, [](const std::string& code) -> asio::awaitable<void> {
                                        // Flushed at once, because the code has to be seen while
                                        // the pairing is still going on.
                                        std::cout << "Code: " << code << std::endl;
                                        co_return;
                                    }));
    fs::path file = folder / "pairing.json";
    // writeNew refuses an existing file, so the old pairing has to go first. This happens only
    // after the new pairing has succeeded; a failed attempt leaves the old one in place. Removing
    // a file that does not exist is no error.
    fs::remove(file);
    writeNew(file, toJsonText(pairing, DateChannel::wire));
    std::cout << "Paired with " << pairing.hostName << " (" << pairing.fingerprint() << ")." << std::endl;
    return 0;
}

// relayOnly makes sense only with a cloudStore, which main checks before it calls send.
struct Options {
    fs::path folder;
    std::optional<fs::path> cloudStore;
    bool relayOnly = false;
};

int send(const Options& options, const std::string& json) {
    // The request and the pairing are read first, so malformed input ends the command before a
    // loop is started.
    auto request = fromJsonText<Request>(json, DateChannel::wire);
    auto pairing = fromJsonText<HostPairing>(readFile(options.folder / "pairing.json"), DateChannel::wire);
    // With no endpoints left to try, the relay is the only way to the host.
    if (options.relayOnly) pairing.endpoints.clear();
    // Declared before the relay and the client, so both are destroyed while the loop still exists.
    LinkLoop loop;
    std::shared_ptr<LinkRelay> relay;
    // Without a store the relay stays null, and the client's last argument becomes false along
    // with it.
    if (options.cloudStore)
        relay = std::make_shared<MailboxRelay>(
            loop.executor(), bootClock(),
            CloudMailbox::make(std::make_shared<LocalCloud>(fs::absolute(*options.cloudStore)), true));
    auto client = LinkClient::make(LinkClient::Transport::tcp(loop.executor()), identityIn(options.folder),
                                   pairing, {}, relay, relay != nullptr);
    Response response = wait(loop, client->send(std::move(request)));
    std::cout << toJsonText(response, DateChannel::wire) << std::endl;
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    try {
        std::vector<std::string> args(argv + 1, argv + argc);
        Options options;
        std::optional<fs::path> folder;
        // Options come before the command, in any order, and a repeated one replaces the earlier
        // value. The first word that is no complete option ends the loop. A lone "--dir" without a
        // value therefore stays in args and leads to the usage text.
        for (bool more = true; more && !args.empty();) {
            if (args.size() >= 2 && args[0] == "--dir") {
                folder = args[1];
            } else if (args.size() >= 2 && args[0] == "--cloud-store") {
                options.cloudStore = args[1];
            } else if (args[0] == "--relay-only") {
                options.relayOnly = true;
                // This option has no value, so it removes one word itself and skips the removal of
                // two at the end of the loop.
                args.erase(args.begin());
                continue;
            } else {
                more = false;
                continue;
            }
            args.erase(args.begin(), args.begin() + 2);
        }
        options.folder = folder ? *folder : defaultFolder();
        bool relayed = options.cloudStore || options.relayOnly;
        // Exactly a command and its argument must be left. Pairing takes no relay options, and
        // "--relay-only" without a store is refused because nothing would be left to send through.
        if (args.size() != 2 || (args[0] != "pair" && args[0] != "send") || (args[0] == "pair" && relayed) ||
            (options.relayOnly && !options.cloudStore)) {
            std::cerr << "usage: fb-phone [--dir <folder>] pair <link>\n"
                         "       fb-phone [--dir <folder>] [--cloud-store <folder> [--relay-only]] send "
                         "<request JSON>\n";
            return 2;
        }
        // The result is true only if the folder was made just now, so the permissions of an
        // existing folder are left as they are.
        if (fs::create_directories(options.folder)) fs::permissions(options.folder, fs::perms::owner_all);
        return args[0] == "pair" ? pair(options.folder, args[1]) : send(options, args[1]);
    } catch (const std::exception& error) {
        // Errors thrown by either command end up here and give exit code 1, while wrong usage
        // gives 2.
        std::cerr << error.what() << std::endl;
        return 1;
    }
}
