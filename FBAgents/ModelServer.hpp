#pragma once
// The local model server: R-Odez's model server program, started for one model folder at a time,
// shared by every task on that folder, stopped when idle, replaced, or with the engine.

#include "FBCore/Values.hpp"

#include <asio/awaitable.hpp>
#include <asio/strand.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace fb {

class ModelServer {
public:
    /// The model name under which the server offers the loaded model.
    static constexpr const char* alias = "local-gguf";
    /// The prompt cache's size limit in gigabytes.
    static constexpr int cacheLimitGB = 4;

    /// `idleLimit` in seconds; `cache` is the prompt-cache folder, or none. Nothing starts yet.
    ModelServer(asio::any_io_executor executor, double idleLimit, std::optional<std::string> cache,
                std::function<Date()> clock = Date::now);
    /// Stops the server.
    ~ModelServer();
    ModelServer(const ModelServer&) = delete;
    ModelServer& operator=(const ModelServer&) = delete;

    // Each operation runs on the model server's own strand, one at a time.

    /// The served model's resolved folder, or none.
    asio::awaitable<std::optional<std::string>> model();
    /// Waits until the server for `model` is ready and returns its base URL; `user` then holds it.
    asio::awaitable<std::string> acquire(std::string model, std::string cli, UUID user);
    asio::awaitable<void> release(UUID user);
    /// Stops a server that died, or that nobody used for more than the idle limit.
    asio::awaitable<void> sweep(Date now);
    asio::awaitable<void> stop();

    /// A model folder's path: tilde expanded, absolute, without dot segments (links are kept).
    static std::string folder(const std::string& path);
    /// The server program in the R-Odez app that holds the CLI (links resolved), when it is there.
    static std::optional<std::string> executable(const std::string& cli);
    /// The server's command line after its program path.
    static std::vector<std::string> arguments(const std::string& folder, int port,
                                              const std::optional<std::string>& cache);
    /// The arguments of /bin/sh for the watchdog that ends the server (its id and start time, as
    /// ProcessTree::info counts it) once the service is gone: each is known by its start time, so a later
    /// owner of either id is neither watched nor signalled.
    static std::vector<std::string> watchdog(pid_t service, std::uint64_t serviceStarted, pid_t server,
                                             std::uint64_t serverStarted);

    struct Box;
    struct Ready;

private:
    struct Serving {
        std::string model;
        std::string baseURL;
        std::set<UUID> users;
        std::optional<Date> idleSince;
        std::shared_ptr<Ready> ready;
        std::shared_ptr<Box> box;
    };

    asio::awaitable<std::string> acquireHere(std::string model, std::string cli, UUID user);
    void stopServing();

    asio::strand<asio::any_io_executor> strand;
    double idleLimit;
    std::optional<std::string> cache;
    std::function<Date()> clock;
    std::optional<Serving> serving;
};

} // namespace fb
