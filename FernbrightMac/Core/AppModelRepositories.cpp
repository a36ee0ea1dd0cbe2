#include "AppModel.hpp"
#include "Paths.hpp"

namespace fb {

namespace {

constexpr int connectionChecks = 40;
constexpr auto checkPause = std::chrono::milliseconds(150);

} // namespace

void AppModel::addRepository() {
    std::weak_ptr<AppModel*> model = alive;
    env.folderChooser.chooseFolder(
        env.localizer.tr(Loc("Add Repository")),
        env.localizer.tr(
            Loc("Choose a Git repository. Fern Bright works in separate worktrees and never changes "
                "this checkout.")),
        [model](std::optional<std::filesystem::path> folder) {
            if (auto self = model.lock(); self && folder) (*self)->addRepositories({*folder});
        });
}

void AppModel::addRepositories(std::vector<std::filesystem::path> folders) {
    std::erase_if(folders, [](const auto& path) { return !localFolder(path); });
    if (folders.empty()) return;
    spawn([](AppModel& model, std::vector<std::filesystem::path> folders) -> asio::awaitable<void> {
        for (int check = 0; check < connectionChecks; ++check) {
            if (model.api_ && model.link->is<Link::ready>()) break;
            co_await model.env.sleep(checkPause);
        }
        for (const auto& folder : folders) {
            CommandOp op{CommandOp::addProject{folder.lexically_normal().string()}};
            auto receipt = co_await model.perform(std::move(op));
            if (!receipt || !receipt->ok) continue;
            model.draftProject.set(receipt->entity);
            model.selectGroup(std::nullopt);
            model.select(std::nullopt);
        }
    }(*this, std::move(folders)));
}

} // namespace fb
