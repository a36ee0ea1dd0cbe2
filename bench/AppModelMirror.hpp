#pragma once
// A connected app model for benchmarks: the engine inside the app stands in as a fake that hands the
// model the reply put in `next`; everything else the model reaches is quiet.

#include "FernbrightMac/Core/AppModel.hpp"

#include <asio.hpp>

#include <memory>

namespace fb::bench {

class Defaults final : public KeyValueStore {
public:
    std::optional<std::string> string(const std::string&) const override { return std::nullopt; }
    void setString(const std::string&, const std::string&) override {}
    std::optional<std::string> data(const std::string&) const override { return std::nullopt; }
    void setData(const std::string&, const std::string&) override {}
};

class Quiet final : public AppPlatform, public FolderChooser, public ServiceManager {
public:
    void applyAppearance(Appearance) override {}
    bool isActive() const override { return true; }
    void setBadge(std::int64_t) override {}
    void notify(const std::string&, const std::string&, const std::string&) override {}
    void chooseFolder(const std::string&, const std::string&,
                      std::function<void(std::optional<std::filesystem::path>)>) override {}
    ServiceStatus status() override { return ServiceStatus::notFound; }
    bool available() override { return false; }
    void registerService() override {}
    void unregisterService() override {}
    void restart() override {}
    bool isIdle() override { return true; }
    void startForSession(const std::filesystem::path&) override {}
    std::string sessionLogTail(const std::filesystem::path&) override { return {}; }
    void stopProcess(pid_t) override {}
};

/// Hands the model the reply put in `next`, as the engine inside the app would.
class Handing final : public LocalEngine {
public:
    std::optional<Response> next;
    asio::awaitable<Response> send(Request) override { co_return std::move(*next); }
    asio::awaitable<void> start() override { co_return; }
    asio::awaitable<void> shutdown() override { co_return; }
};

/// A model connected to `host`, having merged nothing yet.
struct Mirror {
    asio::io_context context;
    Defaults defaults;
    Localizer localizer{defaults, Catalog::shared()};
    Quiet quiet;
    std::shared_ptr<Handing> host = std::make_shared<Handing>();
    std::unique_ptr<AppModel> model;

    Mirror() {
        LaunchOptions options;
        options.embedded = true;
        model = std::make_unique<AppModel>(
            options, AppModel::Environment{
                         .main = context.get_executor(),
                         .blocking = context.get_executor(),
                         .defaults = defaults,
                         .localizer = localizer,
                         .platform = quiet,
                         .folderChooser = quiet,
                         .serviceManager = quiet,
                         .connectService = nullptr,
                         .makeEngine = [this](const std::filesystem::path&) -> std::shared_ptr<LocalEngine> {
                             return host;
                         },
                         .standardDirectory = "/unused",
                         .sleep = nullptr,
                     });
        run(model->connect());
        // The first merge picks a selection and loads it; measured here is the merge alone.
        model->didPickInitial.set(true);
    }
    void run(asio::awaitable<void> work) {
        context.restart();
        asio::co_spawn(context, std::move(work), asio::detached);
        context.run();
    }
    void merge(Response reply) {
        host->next = std::move(reply);
        run(model->poll());
    }
};

} // namespace fb::bench
