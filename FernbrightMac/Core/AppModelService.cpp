#include "AppModel.hpp"
#include "AppModelSpawn.hpp"

#include "FBCore/HostError.hpp"
#include "FBCore/Product.hpp"

namespace fb {

namespace {

/// How long a service started for the session has to answer, and how often it is asked meanwhile.
constexpr auto startPatience = std::chrono::seconds(10);
constexpr auto startStep = std::chrono::milliseconds(250);

} // namespace

asio::awaitable<void> AppModel::enableService() {
    // systemd never asks the user to approve a unit, so there is no settings pane to open first.
    statusSeen.reset();
    auto& manager = env.serviceManager;
    if (!co_await offMain([&manager] { return manager.available(); })) {
        // One start at a time: a second service would find the data directory taken by the first.
        if (startingService) co_return;
        startingService = true;
        // Without a user manager the service can still run for this session, started as the user would.
        const auto directory = env.standardDirectory;
        std::optional<std::string> failure;
        try {
            co_await offMain([&manager, &directory] {
                manager.startForSession(directory);
                return true;
            });
        } catch (const std::exception& e) {
            failure = e.what();
        }
        // Told once it is known: the service answers, or it did not in time. Its own last words say why,
        // where it wrote any.
        bool answered = false;
        if (!failure) answered = co_await awaitAnswer();
        std::string said;
        if (!failure && !answered)
            said = co_await offMain([&manager, &directory] { return manager.sessionLogTail(directory); });
        // Made apart from any await: g++ 12 mishandles temporaries of a conditional inside a coroutine.
        std::string notice;
        if (failure)
            notice = env.localizer.tr(Loc("Fern Bright could not start the background service: %@ Start "
                                          "FernbrightHost yourself, or choose to run tasks inside this app.",
                                          env.localizer.trText(*failure)));
        else if (answered)
            notice =
                env.localizer.tr(Loc("systemd is not available in this session, so the background service "
                                     "was started for this session only. It will not start again at login."));
        else if (said.empty())
            notice = env.localizer.tr(Loc("The background service was started but did not answer."));
        else
            notice = env.localizer.tr(
                Loc("The background service was started but did not answer. Its log says: %@",
                    env.localizer.trText(said)));
        startingService = false;
        banner.set(std::move(notice));
        co_await connect();
        co_return;
    }
    std::optional<std::string> failure;
    try {
        co_await offMain([&manager] {
            manager.registerService();
            return true;
        });
    } catch (const std::exception& e) {
        failure = e.what();
    }
    banner.set(failure
                   ? std::optional(env.localizer.tr(Loc("systemd did not enable the background service: %@",
                                                        env.localizer.trText(*failure))))
                   : std::nullopt);
    co_await connect();
}

asio::awaitable<bool> AppModel::awaitAnswer() {
    std::weak_ptr<AppModel*> model = alive;
    for (auto waited = std::chrono::milliseconds(0); waited <= startPatience; waited += startStep) {
        // A poll connects once the service listens, and the one after it is its first answer.
        co_await poll();
        if (model.expired()) co_return false;
        if (link().is<Link::ready>()) co_return true;
        co_await env.sleep(startStep);
        if (model.expired()) co_return false;
    }
    co_return false;
}

asio::awaitable<void> AppModel::useService() {
    if (!serviceCapable() || !engine_) co_return;
    co_await engine_->shutdown();
    engine_.reset();
    registry.changed(pEngine);
    setAPI(nullptr, nullptr);
    cursor.set({});
    env.defaults.setString("preferEmbedded", "false");
    co_await connect();
}

asio::awaitable<void> AppModel::runInside() {
    env.defaults.setString("preferEmbedded", "true");
    // What the service manager said no longer applies once the user chose the app.
    banner.set(std::nullopt);
    co_await connect();
}

asio::awaitable<void> AppModel::disableService() {
    // One turn-off at a time: a second press would find the first one's service still stopping.
    if (turningOff) co_return;
    turningOff = true;
    const Link before = link();
    // The process this connection reached is the service, however it was started.
    const auto pid = channel ? channel->servicePid() : std::nullopt;
    if (channel) channel->disconnect();
    setAPI(nullptr, nullptr);
    auto& manager = env.serviceManager;
    std::optional<std::string> unregistered;
    try {
        co_await offMain([&manager] {
            manager.unregisterService();
            return true;
        });
    } catch (const std::exception& e) {
        unregistered = e.what();
    }
    // Still answering: started outside systemd, or systemd could not stop it. It runs as the user, who may
    // stop it as any process of theirs.
    std::optional<std::string> running;
    if (env.serviceListening(service)) {
        try {
            co_await offMain([&manager, pid] {
                if (!pid)
                    throw HostError(
                        "Fern Bright could not tell which process serves the background service.");
                manager.stopProcess(*pid);
                return true;
            });
            if (env.serviceListening(service)) running = "It answered again after it was stopped.";
        } catch (const std::exception& e) {
            running = e.what();
        }
    }
    turningOff = false;
    statusSeen.reset();
    startsAtLogin.set(std::nullopt);
    if (running) {
        stillRunning = env.localizer.tr(
            Loc("The background service is still running: %@", env.localizer.trText(*running)));
        banner.set(stillRunning);
        co_await connect();
        // A service that did not answer before still does not: the window stays cut off from it, and the
        // first poll after its process ends finishes the turn-off.
        if (before.is<Link::failed>() && host()) link.set(before);
        co_return;
    }
    stillRunning.reset();
    // Made apart from any await: g++ 12 mishandles temporaries of a conditional inside a coroutine.
    std::optional<std::string> notice;
    if (unregistered)
        notice = env.localizer.tr(Loc("The background service is off, but systemd reported a problem: %@",
                                      env.localizer.trText(*unregistered)));
    banner.set(std::move(notice));
    link.set({Link::needsService{false}});
}

asio::awaitable<bool> AppModel::canRestartService() {
    if (!channel || channel != api_ || !serviceCapable()) co_return false;
    co_return co_await serviceStatus() == ServiceStatus::enabled;
}

asio::awaitable<void> AppModel::restartService() {
    renewedService.set(true);
    co_await offMain([&manager = env.serviceManager] {
        manager.restart();
        return true;
    });
    if (channel && channel == api_) channel->disconnect();
    failures.set(0);
    cursor.set({});
    link.set({Link::connecting{}});
}

void AppModel::renewStaleService() {
    const bool applies = !engine_ && channel && channel == api_ && host();
    const std::string version(Product::version);
    if (!applies || host()->build == version) {
        if (staleNotice()) say(std::nullopt);
        return;
    }
    const auto& build = host()->build;
    std::string notice;
    if (renewedService()) {
        notice = env.localizer.tr(
            Loc("The background service is version %@ and this app is %@. Turn the background "
                "service off and on in Settings › Host to use this copy's.",
                build, version));
    } else {
        bool running =
            std::any_of(tasks->begin(), tasks->end(), [](auto& e) { return occupiesSlot(e.second.state); });
        running = running ||
                  std::any_of(groups->begin(), groups->end(), [](auto& e) { return e.second.isActive(); });
        if (!running) {
            renewedService.set(true);
            spawn(restartService());
            return;
        }
        notice = env.localizer.tr(
            Loc("Fern Bright was updated to %@. The background service is still version %@; it "
                "restarts when the tasks that are running have finished.",
                version, build));
    }
    if (notice != staleNotice()) say(notice);
}

void AppModel::say(std::optional<std::string> notice) {
    if (!banner() || banner() == staleNotice()) banner.set(notice);
    staleNotice.set(std::move(notice));
}

} // namespace fb
