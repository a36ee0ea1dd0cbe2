#include "AppModel.hpp"
#include "AppModelSpawn.hpp"

#include "FBCore/Product.hpp"

namespace fb {

namespace {

constexpr auto busyPause = std::chrono::milliseconds(300);
constexpr auto idlePause = std::chrono::milliseconds(900);
/// How long the service manager's status is taken as it was: its tools are slow, and a service that is
/// down is otherwise asked after on every poll.
constexpr double statusBackOff = 5;
/// A sync not answered by then tells that the service has stopped answering: a live service answers
/// within milliseconds, and the exchange's own time-out is half a minute.
constexpr auto silenceLimit = std::chrono::seconds(3);

constexpr const char* silentService =
    "The background service is running but does not answer this copy of Fern Bright, as happens right after "
    "an "
    "update. Agents are still at work under it: restarting it stops them, and their tasks can be resumed "
    "afterwards.";

std::string describe(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "Unknown error";
    }
}

} // namespace

bool AppModel::serviceCapable() const {
    // There is no bundle here: the app's identifier is the service's client identifier.
    return !options.embedded && env.team().has_value();
}

asio::awaitable<ServiceStatus> AppModel::serviceStatus() {
    const Date now = env.now();
    if (statusSeen) {
        const double age = now.secondsSince(statusSeen->second);
        if (age >= 0 && age < statusBackOff) co_return statusSeen->first;
    }
    auto status = co_await offMain([&manager = env.serviceManager] { return manager.status(); });
    statusSeen = {status, now};
    co_return status;
}

bool AppModel::cutOff() const {
    return !engine_ && host() && link().is<Link::failed>();
}

void AppModel::useClient(bool atLogin) {
    auto client = env.connectService(service);
    setAPI(client, client);
    startsAtLogin.set(atLogin);
    link.set({Link::connecting{}});
}

void AppModel::loseContact() {
    // Whatever the banner said before (a turn-on, a refusal) was said of a service that answered.
    lostNotice = env.localizer.tr(
        Loc("The background service is not answering. What is shown is as it was last known."));
    banner.set(lostNotice);
}

void AppModel::start() {
    if (loopStarted) return;
    loopStarted = true;
    spawn(loop());
}

asio::awaitable<void> AppModel::loop() {
    std::weak_ptr<AppModel*> model = alive;
    co_await connect();
    while (!model.expired()) {
        co_await poll();
        if (model.expired()) break;
        co_await env.sleep(pollPause());
    }
}

std::chrono::milliseconds AppModel::pollPause() const {
    for (const auto& [id, task] : tasks()) {
        if (atWork(task.state)) return busyPause;
    }
    return idlePause;
}

asio::awaitable<void> AppModel::connect() {
    if (api_) co_return;
    if (!serviceCapable()) {
        co_await startEmbedded();
        co_return;
    }
    // A service answering on the socket is the service, however it was started; it also holds the data
    // directory, so an engine inside the app could not open it.
    const bool answering = env.serviceListening(service);
    if (!answering && env.defaults.string("preferEmbedded") == "true") {
        co_await startEmbedded();
        co_return;
    }
    auto status = co_await serviceStatus();
    if (api_) co_return;
    if (answering || status == ServiceStatus::enabled) {
        useClient(status == ServiceStatus::enabled);
        co_return;
    }
    link.set({Link::needsService{status == ServiceStatus::requiresApproval}});
}

asio::awaitable<void> AppModel::startEmbedded() {
    std::shared_ptr<LocalEngine> made;
    try {
        made = env.makeEngine(options.data.value_or(env.standardDirectory));
    } catch (const std::exception& e) {
        link.set({Link::failed{e.what()}});
        co_return;
    }
    co_await made->start();
    engine_ = made;
    registry.changed(pEngine);
    setAPI(made, nullptr);
    link.set({Link::connecting{}});
}

asio::awaitable<void> AppModel::shutdownEmbedded() {
    if (auto running = engine_) co_await running->shutdown();
}

asio::awaitable<void> AppModel::poll() {
    if (!api_) {
        if (link->is<Link::needsService>()) co_await connect();
        co_return;
    }
    auto asked = cursor();
    asked.task = selection();
    std::exception_ptr error;
    std::optional<Response> response;
    auto channel = api_;
    auto answered = std::make_shared<bool>(false);
    if (channel == this->channel && host()) spawn(watchSilence(channel, answered));
    try {
        // Built before the await: g++ 12 destroys a braced temporary inside a co_await twice.
        Request request{Request::sync{asked}};
        response = co_await channel->send(std::move(request));
    } catch (...) {
        error = std::current_exception();
    }
    *answered = true;
    if (error) {
        co_await failed(describe(error));
        co_return;
    }
    auto* reply = std::get_if<Response::sync>(&response->value);
    if (!reply) co_return;
    failures.set(0);
    apply(reply->_0, asked);
    link.set({Link::ready{}});
    if (lostNotice) {
        if (banner() == lostNotice) banner.set(std::nullopt);
        lostNotice.reset();
    }
    renewStaleService();
}

asio::awaitable<void> AppModel::watchSilence(std::shared_ptr<HostAPI> asked,
                                             std::shared_ptr<const bool> answered) {
    std::weak_ptr<AppModel*> model = alive;
    co_await env.sleep(silenceLimit);
    if (model.expired() || *answered || api_ != asked || cutOff()) co_return;
    lookForService();
    link.set({Link::failed{"The background service did not answer in time."}});
    // What still waits in the socket is withdrawn: a service that wakes drops what its gone asker sent, so
    // a command given before this moment is not carried out later unseen.
    channel->disconnect();
    loseContact();
}

bool AppModel::lookForService() {
    serviceHeld.set(env.serviceListening(service));
    return serviceHeld();
}

asio::awaitable<bool> AppModel::noticeOff() {
    if (!serviceCapable() || lookForService()) co_return false;
    const auto status = co_await serviceStatus();
    if (status == ServiceStatus::enabled || lookForService()) co_return false;
    // The first page tells that the service is gone; what the banner said of it while it ran goes with it.
    if (host() || banner() == stillRunning) banner.set(std::nullopt);
    stillRunning.reset();
    lostNotice.reset();
    staleNotice.set(std::nullopt);
    setAPI(nullptr, nullptr);
    startsAtLogin.set(std::nullopt);
    link.set({Link::needsService{status == ServiceStatus::requiresApproval}});
    co_return true;
}

asio::awaitable<void> AppModel::failed(const std::string& error) {
    failures.set(failures() + 1);
    // A window that shows what the service last said learns at once that it has ended (turned off from
    // outside, or the one a turn-off left running): there is nothing to wait for.
    if (host() && co_await noticeOff()) co_return;
    if (failures() < 3) co_return;
    // Once the service has answered, the window keeps what it knew and says it is cut off.
    if (host()) {
        const bool fresh = !link().is<Link::failed>();
        link.set({Link::failed{error}});
        if (fresh) loseContact();
        co_return;
    }
    if (co_await noticeOff()) co_return;
    if (renewedService() || !co_await canRestartService()) {
        link.set({Link::failed{error}});
        co_return;
    }
    if (failures() % 4 == 3) {
        bool idle = co_await offMain([&manager = env.serviceManager] { return manager.isIdle(); });
        if (idle) {
            co_await restartService();
            co_return;
        }
    }
    link.set({Link::failed{env.localizer.tr(Loc(silentService))}});
}

} // namespace fb
