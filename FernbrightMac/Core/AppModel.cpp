/*
 * Sets up the model from stored preferences, writes changed preferences back, and starts its
 * coroutines on the main executor. The sends among them are counted, so that work such as quitting
 * can wait until the count is back at zero. The counter and the waiting list have no lock and rely
 * on that one executor.
 */
#include "AppModel.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include <utility>

namespace fb {

namespace {

// A missing key and a text that names no value of the enum both give the fallback.
template <class E> E stored(const KeyValueStore& defaults, const std::string& key, E otherwise) {
    auto text = defaults.string(key);
    return text ? enumFromRaw<E>(*text).value_or(otherwise) : otherwise;
}

} // namespace

// The parameter has been moved from and hides the member, hence this->options from here on.
AppModel::AppModel(LaunchOptions options, Environment environment)
    : options(std::move(options)), service(this->options.variant), env(std::move(environment)),
      mode_(registry, pMode, stored(env.defaults, "viewMode", ViewMode::simple)),
      appearance_(registry, pAppearance, stored(env.defaults, "appearance", Appearance::system)),
      alive(std::make_shared<AppModel*>(this)) {
    showInspector.set(mode() == ViewMode::expert);
    if (this->options.language) {
        // A language given on the command line is for this run only.
        env.localizer.persists = false;
        env.localizer.setLanguage(*this->options.language);
    }
}

AppModel::~AppModel() = default;

void AppModel::setMode(ViewMode next) {
    // Read before the change, so choosing expert again does not reopen an inspector the user has
    // closed.
    const auto previous = mode();
    mode_.set(next);
    env.defaults.setString("viewMode", std::string(rawValue(next)));
    if (next == ViewMode::expert && previous != ViewMode::expert) {
        showInspector.set(true);
        refreshDiffIfNeeded(true);
    }
}

void AppModel::setAppearance(Appearance next) {
    appearance_.set(next);
    env.defaults.setString("appearance", std::string(rawValue(next)));
    applyAppearance();
}

void AppModel::applyAppearance() {
    if (options.snapshot) return;
    env.platform.applyAppearance(appearance());
}

void AppModel::spawn(asio::awaitable<void> work) {
    asio::co_spawn(env.main, std::move(work), asio::detached);
}

void AppModel::spawnSend(asio::awaitable<void> work) {
    ++sending;
    // The lambda captures nothing: it is gone before the coroutine ends, while parameters live in
    // the coroutine's frame.
    spawn([](AppModel& model, asio::awaitable<void> work) -> asio::awaitable<void> {
        co_await std::move(work);
        if (--model.sending > 0) co_return;
        // With two sends running, the first to end leaves 1 and returns; the second runs the
        // callbacks. The list is emptied first, so a callback may safely queue another.
        for (auto& then : std::exchange(model.whenSent, {}))
            then();
    }(*this, std::move(work)));
}

void AppModel::afterSends(std::function<void()> then) {
    if (sending == 0) return then();
    whenSent.push_back(std::move(then));
}

void AppModel::setAPI(std::shared_ptr<HostAPI> api, std::shared_ptr<ServiceChannel> client) {
    api_ = std::move(api);
    channel = std::move(client);
    registry.changed(pAPI);
}

} // namespace fb
