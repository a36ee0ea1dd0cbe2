#include "DemoCapture.hpp"

#include "DemoAppShots.hpp"
#include "DemoFinish.hpp"
#include "DemoTaskShots.hpp"

#include "FernbrightMac/Core/SnapshotFolders.hpp"
#include "FernbrightMac/Views/Theme.hpp"

#include <iostream>

namespace fb::Demo {

asio::awaitable<int> capture(AppModel& model, const std::filesystem::path& folder) {
    // A folder that cannot be made yields no pictures; the walk goes on.
    MadeFolders made;
    made.make(folder);
    const Saved saved = saveState(model);
    Theme::shared().setAppearance(Appearance::dark);
    auto workspace = co_await setUp(model, folder);
    if (!workspace) {
        // Nobody could see an app left open without a display: the run ends and says why.
        if (const auto* failed = std::get_if<Link::failed>(&model.link->value))
            std::cerr << "No screenshots were taken: " << failed->text << '\n';
        else
            std::cerr << "No screenshots were taken: the demo repository could not be added. "
                      << model.banner().value_or("The engine did not answer.") << '\n';
        co_await model.shutdownEmbedded();
        // A walk that took no picture leaves no empty folder of its own behind.
        made.removeEmpty();
        co_return 1;
    }
    co_await taskShots(model, *workspace, folder);
    co_await appShots(model, *workspace, folder);
    co_await finish(model, *workspace, folder, saved);
    co_return 0;
}

} // namespace fb::Demo
