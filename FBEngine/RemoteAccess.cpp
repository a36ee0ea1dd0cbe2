// Opening and closing phone access and the relay, the two switches, the identity file, and the tick's
// duties: expiry of the pairing window and saving last-seen times.

#include "FBEngine/Remote.hpp"
#include "FBEngine/RemotePeer.hpp"

#include "FBCore/Assert.hpp"
#include "FBCore/HostError.hpp"
#include "FBCore/SafeFile.hpp"
#include "FBLink/Letter.hpp"
#include "FBLink/LinkAwait.hpp"
#include "FBLink/LinkListener.hpp"
#include "FBLink/Mailbox.hpp"
#include "FBLink/MailboxPipe.hpp"
#include "FBLink/Postman.hpp"
#include "FBStore/Store.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/use_awaitable.hpp>

#include <sys/stat.h>

namespace fb {

namespace {

// In seconds. The comparison in tick is strict: with a last save at 100, a tick at 160 writes
// nothing and one at 161 does.
constexpr double seenSavePeriod = 60;

/// More than a key ever holds: a larger file is damaged without being read.
constexpr std::uint64_t keyFileLimit = 64;

// Returns the error rather than throwing it, so both callers in loadIdentity write the throw
// themselves.
HostError damaged() {
    return HostError(std::string("The Host's identity file is damaged. Remove ") + Remote::identityFile +
                     " and pair your phones again.");
}

} // namespace

Remote::Remote(std::unique_ptr<RemoteHost> host, std::filesystem::path directory,
               std::shared_ptr<Mailbox> mailbox)
    : host(std::move(host)), directory(std::move(directory)), mailbox(std::move(mailbox)) {
    // The parameter of the same name has been moved from by now, so the field must be reached
    // through this. Counting starts at construction, which keeps the first tick from saving at
    // once.
    lastSeenSave = this->host->now();
}

Remote::~Remote() {
    // Every callback that crosses threads holds a weak token on this pointer. Resetting it first
    // makes them find it expired before any member below goes away.
    alive.reset();
    if (listener) listener->cancel();
    // What runs on the link's loop goes before the loop does.
    listener = nullptr;
    postman = nullptr;
    peers.clear();
    // The loop is moved out instead of being destroyed as a member. The query yields the execution
    // context behind the engine's executor.
    LinkLoop::outlive(std::move(loop), asio::query(host->executor(), asio::execution::context));
}

/// Stops a postman on the link's loop without waiting for it.
void Remote::retire(std::shared_ptr<Postman> old) {
    // The postman is a parameter, not a capture: a coroutine copies its parameters into its own
    // frame, while captures would die with the lambda at the end of this statement.
    auto stopping = [](std::shared_ptr<Postman> old) -> asio::awaitable<void> {
        co_await old->stop();
    }(std::move(old));
    asio::co_spawn(loop->executor(), std::move(stopping), asio::detached);
}

void Remote::bump() {
    FB_ASSERT(host->onEngineThread());
    host->store().bump();
}

/// The key file is opened through the safe opener: a link, a FIFO or a folder in its place is damage, never
/// followed or waited on. A new one is made exclusively with the owner's permissions only and flushed to
/// disk. An existing key is never rewritten.
LinkIdentity Remote::loadIdentity() const {
    const std::filesystem::path path = directory / identityFile;
    std::optional<SafeFile> file;
    try {
        file = SafeFile::open(path);
    } catch (const FileRefused& refused) {
        // Only a missing file may lead to a new key. Anything else in that place ends here, so an
        // existing file is never taken for a first start.
        if (refused.why != FileRefusal::missing) throw damaged();
    }
    if (!file) {
        LinkIdentity made = LinkIdentity::generate();
        Bytes raw = made.rawRepresentation();
        try {
            SafeFile::create(path, std::string_view(reinterpret_cast<const char*>(raw.data()), raw.size()),
                             0600);
        } catch (const HostError&) {
            // The fresh identity is dropped when it cannot be saved. Used unsaved, it would be
            // lost with the process, and phones paired with it would meet a different key next
            // time.
            throw HostError("Could not save the Host's identity.");
        }
        return made;
    }
    std::optional<LinkIdentity> restored;
    try {
        std::string raw = file->readAll(keyFileLimit);
        restored = LinkIdentity::restore(Bytes(raw.begin(), raw.end()));
    } catch (const std::exception&) {
        throw damaged();
    }
    struct stat info {};
    // The check works on the open descriptor, so it concerns the very file just read, whatever the
    // path names by now. Mode 0644 masked with 077 leaves 044 and is narrowed to 0600; 0600 leaves
    // 0 and is left alone. If narrowing fails, the key is still used.
    if (::fstat(file->descriptor(), &info) == 0 && (info.st_mode & 077) != 0 &&
        ::fchmod(file->descriptor(), 0600) == 0)
        host->log(std::string(identityFile) +
                  " could be read by other users; it is now private to its owner");
    return *restored;
}

// Must come before start, which reads the bind address when it makes the listener. The empty host
// name makes RemoteState::addresses leave out its ".local" entry.
void Remote::listenOnly(const asio::ip::address_v4& address) {
    bindAddress = address;
    interfaces = [text = address.to_string()] { return std::vector<InterfaceAddress>{{"", text}}; };
    hostName = [] { return std::string(); };
}

// Carries a new pipe from the link's loop to the engine's executor, where accepted may touch
// settings and peers. The token is tested when the posted work runs, since this object may go
// while it is queued; the pipe is then closed here because nobody else will take it.
void Remote::deliver(std::shared_ptr<LinkPipe> pipe, const LinkIdentity& identity) {
    std::weak_ptr<int> token = alive;
    asio::post(host->executor(), [this, token, pipe, identity] {
        if (token.expired()) {
            pipe->close();
            return;
        }
        accepted(pipe, identity);
    });
}

// Does nothing when already listening or while an earlier call is suspended in one of the awaits.
// A failure to listen is not thrown but left in `problem`, where setAccess looks for it. The relay
// is tried even then, provided the identity could be loaded.
asio::awaitable<void> Remote::start() {
    FB_ASSERT(host->onEngineThread());
    if (listener || starting) co_return;
    starting = true;
    HostSettings& settings = host->settings();
    try {
        if (!identity) identity = loadIdentity();
        std::weak_ptr<int> token = alive;
        // The identity is copied into the callback, so the link's loop does not read the field.
        auto onConnection = [this, token, id = *identity](std::shared_ptr<LinkSocket> socket) {
            if (token.expired()) {
                socket->close();
                return;
            }
            deliver(std::move(socket), id);
        };
        auto chosen = std::uint16_t(settings.remotePort == 0 ? defaultPort : settings.remotePort);
        auto made = LinkListener::make(loop->executor(), clock, chosen, bindAddress);
        auto starting = outcomeOf(made->start(onConnection));
        auto [error, bound] = co_await std::move(starting);
        // The chosen port could not be had, so port 0 lets the system pick a free one. A second
        // failure throws into the handler below.
        if (error) {
            made = LinkListener::make(loop->executor(), clock, 0, bindAddress);
            auto again = made->start(onConnection);
            bound = co_await std::move(again);
        }
        // Access may have been switched off during the await. At that time stop found no listener
        // to cancel, so the new one has to be cancelled here.
        if (!host->settings().remoteAccess) {
            made->cancel();
            // The local awaitable called `starting` hides the field in this block, hence the
            // explicit this.
            this->starting = false;
            co_return;
        }
        listener = made;
        port = bound;
        problem = "";
        // Remembers the port in use so that the next start asks for it first. If 5000 was saved
        // but taken and the system gave 50123, then 50123 is stored.
        if (bound != settings.remotePort) {
            settings.remotePort = bound;
            host->store().save(settings);
        }
        bump();
    } catch (const std::exception& error) {
        problem = std::string("Could not listen for phones: ") + error.what();
        host->log(problem);
    }
    auto relaying = startRelay();
    co_await std::move(relaying);
    starting = false;
}

// Opens the relay if both switches are on, no postman exists and start has loaded the identity.
// The conditions are tested again after each await, because the engine thread may have run a
// switch meanwhile.
asio::awaitable<void> Remote::startRelay() {
    FB_ASSERT(host->onEngineThread());
    auto wanted = [this] {
        const HostSettings& settings = host->settings();
        return settings.remoteAccess && settings.remoteRelay && !postman;
    };
    if (!wanted() || !identity) co_return;
    if (!mailbox) {
        relayProblem = "This copy of Fern Bright cannot use iCloud.";
        co_return;
    }
    std::string failure;
    try {
        // The mailbox waits on its store, which another process may hold: on the link's loop, never here.
        co_await asio::co_spawn(loop->executor(), mailbox->ready(), asio::use_awaitable);
    } catch (const std::exception& error) {
        failure = error.what();
    }
    if (!failure.empty()) {
        relayProblem = failure;
        host->log("iCloud relay: " + failure);
        co_return;
    }
    if (!wanted()) co_return;

    std::weak_ptr<int> token = alive;
    auto made = Postman::make(loop->executor(), clock, mailbox, MailboxName::host(identity->publicKey()));
    auto accept = [this, token, id = *identity](std::shared_ptr<MailboxPipe> pipe) {
        if (token.expired()) {
            pipe->close();
            return;
        }
        deliver(std::move(pipe), id);
    };
    auto serving = made->serve(accept);
    co_await std::move(serving);
    // Serving awaited the postman: a switch or another start may have come in between.
    if (!wanted()) {
        retire(std::move(made));
        co_return;
    }
    postman = made;
    relayProblem = "";
    try {
        // The relay is open by now, and a failed bump must not make it look otherwise to the
        // caller.
        bump();
    } catch (const std::exception&) {
    }
}

// The order matters: the phone awaiting an answer is noted before closePairing discards the
// window, and is then left out of the closing loop so that its refusal can still be sent. Clearing
// `peers` does not destroy that peer, since its running coroutine holds it.
void Remote::stop() {
    FB_ASSERT(host->onEngineThread());
    // A phone waiting in the window closes its pipe itself once it has sent the answer below.
    std::optional<UUID> answering = pairing && pairing->waiter ? pairing->holder : std::nullopt;
    closePairing("Phone access was turned off on the Mac.");
    if (listener) listener->cancel();
    listener = nullptr;
    port = 0;
    stopRelay();
    for (auto& [key, connection] : peers) {
        if (key != answering) connection.peer->close();
    }
    peers.clear();
    saveSeen();
}

// Closes only relayed connections; direct ones carry on.
void Remote::stopRelay() {
    FB_ASSERT(host->onEngineThread());
    if (!postman) return;
    retire(std::move(postman));
    postman = nullptr;
    std::erase_if(peers, [](auto& entry) {
        if (!entry.second.relayed) return false;
        entry.second.peer->close();
        return true;
    });
}

// If the store refuses the change, the exception leaves memory and connections as they were. A
// failure to listen is also thrown, but after the switch has been saved, so access then stays
// switched on.
asio::awaitable<void> Remote::setAccess(bool on) {
    FB_ASSERT(host->onEngineThread());
    // Memory takes the switch only once the store has.
    HostSettings next = host->settings();
    next.remoteAccess = on;
    host->store().save(next);
    host->settings() = std::move(next);
    bump();
    if (!on) {
        stop();
        co_return;
    }
    auto starting = start();
    co_await std::move(starting);
    if (!problem.empty()) throw HostError(problem);
}

// Unlike setAccess, this does not throw the reasons startRelay records in `relayProblem`. With
// phone access off, turning the relay on only saves the switch, and a later start opens it.
asio::awaitable<void> Remote::setRelay(bool on) {
    FB_ASSERT(host->onEngineThread());
    HostSettings next = host->settings();
    next.remoteRelay = on;
    host->store().save(next);
    host->settings() = std::move(next);
    relayProblem = "";
    if (on) {
        auto starting = startRelay();
        co_await std::move(starting);
    } else {
        stopRelay();
    }
    bump();
}

// A device forgotten since it was touched is skipped. A failed write does not hold up the others;
// that device is written again after its next touch.
void Remote::saveSeen() {
    FB_ASSERT(host->onEngineThread());
    for (const std::string& id : unsavedSeen) {
        auto found = devices.find(id);
        if (found == devices.end()) continue;
        try {
            host->store().save(found->second);
        } catch (const std::exception&) {
        }
    }
    unsavedSeen.clear();
    lastSeenSave = host->now();
}

void Remote::tick(Date now) {
    FB_ASSERT(host->onEngineThread());
    // A window expires at the exact moment of `expiresAt`, the same boundary that admit and
    // pairingAsked use.
    if (pairing && pairing->expiresAt <= now)
        closePairing("The pairing code is no longer valid. Show a new one on the Mac.");
    if (!unsavedSeen.empty() && now.secondsSince(lastSeenSave) > seenSavePeriod) saveSeen();
}

// Each peer gets its own strand, so the handlers of one connection never overlap while different
// connections may run side by side.
std::shared_ptr<RemotePeer> Remote::makePeer(std::shared_ptr<LinkPipe> pipe, const LinkIdentity& identity) {
    return std::make_shared<RemotePeer>(std::move(pipe), *this, alive, host->executor(),
                                        asio::make_strand(loop->executor()), identity);
}

} // namespace fb
