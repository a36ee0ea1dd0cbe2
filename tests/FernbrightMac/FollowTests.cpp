// How a screen follows the model: one deferred render per merge with what changed, none after it ends.
#include "../FernbrightMacCore/ViewModelFixture.hpp"
#include "Settle.hpp"

#include "FernbrightMac/Views/Follow.hpp"

#include <QObject>

namespace fb::testing_app {
namespace {

// Drives followModel on a fixture model and counts the callbacks that settle() lets through. Model
// changes made in a row before settle() must arrive as one callback naming the followed properties
// that changed. The returned subscription is held in a local throughout, since dropping it ends
// the following, as does deleting the context object.
TEST(Follow, AMergeIsDrawnOnceAfterItEndsWithEveryPropertyItChanged) {
    ScreenHarness h;
    QObject context;
    std::vector<std::vector<int>> renders;
    auto following = followModel(
        h.model, &context, {AppModel::pTasks, AppModel::pProjects, AppModel::pMode},
        [&](const ModelChanges& changes) {
            std::vector<int> seen;
            // pBanner is probed though it is not in the followed list, so a callback that reported
            // it would make the comparison with renders[0] fail.
            for (int p : {AppModel::pTasks, AppModel::pProjects, AppModel::pMode, AppModel::pBanner})
                if (changes.has(p)) seen.push_back(p);
            renders.push_back(seen);
        });
    h.put(std::vector<TaskRecord>{task(1, TaskState::running)});
    h.model.projects.set({project(1, "notes")});
    h.model.banner.set("Not followed");
    EXPECT_TRUE(renders.empty()) << "nothing is drawn in the middle of a merge";
    settle();
    ASSERT_EQ(renders.size(), 1u);
    EXPECT_EQ(renders[0], (std::vector<int>{AppModel::pTasks, AppModel::pProjects}));

    h.model.banner.set("Still not followed");
    settle();
    EXPECT_EQ(renders.size(), 1u) << "a property the screen does not show draws nothing";

    h.model.setMode(ViewMode::expert);
    settle();
    ASSERT_EQ(renders.size(), 2u);
    EXPECT_EQ(renders[1], (std::vector<int>{AppModel::pMode})) << "each render is told only what is new";
}

TEST(Follow, NothingIsDrawnOnceTheSubscriptionOrTheContextIsGone) {
    ScreenHarness h;
    int renders = 0;
    {
        QObject context;
        auto following = followModel(h.model, &context, {}, [&] { ++renders; });
        h.put(std::vector<TaskRecord>{task(1, TaskState::running)});
        // The change above is already waiting when the subscription is emptied, so a pending
        // render has to be dropped, not only later ones.
        following = {};
        settle();
    }
    auto context = std::make_unique<QObject>();
    auto following = followModel(h.model, context.get(), {}, [&] { ++renders; });
    h.put(std::vector<TaskRecord>{task(2, TaskState::running)});
    context.reset();
    settle();
    EXPECT_EQ(renders, 0);
}

} // namespace
} // namespace fb::testing_app
