#pragma once
// The task engine as the service and the app hold it: its options and its entry points. The engine itself,
// its state and run pipeline (EngineInternals.hpp), is for the engine's own files only.

#include "FBCore/AgentSettings.hpp"
#include "FBCore/HostAPI.hpp"
#include "FBEngine/Clock.hpp"

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/ip/address_v4.hpp>

#include <chrono>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace fb {

class AgentSession;
class Engine;
class Mailbox;
struct AgentLaunch;

/// What `Agents::status` tells of one agent kind with its settings.
using AgentProbe = std::function<AgentStatus(AgentKind kind, const AgentConfig& config)>;
/// Starts an agent's session as `Agents::launch` does.
using SessionLauncher = std::function<asio::awaitable<std::shared_ptr<AgentSession>>(AgentLaunch launch)>;

struct EngineOptions {
    std::filesystem::path directory;
    bool embedded = false;
    std::string build;
    WallClock now = Date::now;
    /// The phone relay's mailbox; present only where the program may use it.
    std::shared_ptr<Mailbox> mailbox{};
    /// Where phone access listens, and the one address it offers; none: every interface.
    std::optional<asio::ip::address_v4> phoneAddress{};
    /// The addresses phone access offers in place of this computer's own (made-up ones for published
    /// pictures); none: the listener's.
    std::optional<std::vector<std::string>> phoneAddresses{};
    /// The name this computer goes by in place of the system's; none: the system's.
    std::optional<std::string> computerName{};
    /// Checks one agent kind; blocks while its program answers. Tests pass their own.
    AgentProbe probe = defaultProbe;
    /// Starts agent sessions; none: `Agents::launch`. Tests pass their own.
    SessionLauncher launch{};
    /// How long a stopped agent has to confirm by ending its turn before its process is ended.
    BootClock::duration stopGrace = std::chrono::seconds(10);

    /// "Fern Bright/Host" in the user's data folder ($XDG_DATA_HOME, else ~/.local/share).
    static std::filesystem::path standardDirectory();
    /// `Agents::status` with the running user's discovery.
    static AgentStatus defaultProbe(AgentKind kind, const AgentConfig& config);
};

/// Owns one engine, which runs on a thread of its own, and passes the entry points on to it. The awaitable
/// ones may be called from any executor; `info`, `sync` and `syncText` only on the engine's.
class EngineFront final : public HostAPI {
public:
    /// Opens the store and loads its records; starts nothing. Throws the store's HostError.
    explicit EngineFront(EngineOptions options);
    /// Stops the engine thread; performs none of the steps of `shutdown()`.
    ~EngineFront() override;
    EngineFront(const EngineFront&) = delete;
    EngineFront& operator=(const EngineFront&) = delete;

    /// The engine's executor; every coroutine of the engine runs on it.
    asio::any_io_executor executor();
    const EngineOptions& options() const;

    asio::awaitable<void> start();
    asio::awaitable<void> shutdown();

    asio::awaitable<Response> send(Request request) override;
    asio::awaitable<Response> handle(Request request, std::string client, std::optional<std::string> origin);
    /// `handle`'s Response as wire text. A sync reply is written on the engine's thread from the records
    /// where they lie, never copied. Throws EncodeError when the response cannot be written.
    asio::awaitable<std::string> answer(Request request, std::string client,
                                        std::optional<std::string> origin);
    asio::awaitable<Receipt> execute(Command command, std::string client, std::optional<std::string> origin);
    HostInfo info() const;
    SyncReply sync(const SyncCursor& cursor);
    /// The wire text of the sync Response to the cursor.
    std::string syncText(const SyncCursor& cursor);

private:
    /// The engine's own test helpers reach the engine behind the front (tests/FBEngine/EngineProbe.hpp).
    friend struct EngineProbe;

    std::unique_ptr<Engine> engine;
};

} // namespace fb
