// Renders the task detail screen offscreen for a running task, an approval, a review and an accepted task,
// in the light and dark appearances and in Japanese, into PNG files under the build folder.
#include "DetailShots.hpp"
#include "Golden.hpp"
#include "Settle.hpp"
#include "SnapshotStudio.hpp"

#include "FernbrightMac/Views/Pulse.hpp"
#include "FernbrightMac/Views/TaskDetail.hpp"
#include "FernbrightMac/Views/Theme.hpp"

#include <QApplication>
#include <QDir>
#include <QPixmap>
#include <QTest>

namespace fb::testing_app {
namespace {

// One picture to take: the task's state and view mode, with the look to draw it in. The name ends
// up in the file name, so "running-pro-light" gives task-detail-running-pro-light.png, and two
// scenes with the same name would share one picture.
struct Scene {
    const char* name;
    TaskState state;
    ViewMode mode;
    Appearance appearance;
    AppLanguage language;
};

// Builds a fresh harness and view for the scene, so no model state carries over from the one
// before. The language and the appearance are different: they are set on shared objects and
// outlast the call, so the caller has to put them back.
void render(const Scene& scene, const QDir& folder) {
    auto& localizer = Localizer::shared();
    localizer.setLanguage(scene.language);
    Theme::shared().setAppearance(scene.appearance);
    ScreenHarness h;
    h.model.setMode(scene.mode);
    h.model.showInspector.set(false);
    h.model.projects.set({project(200, "fern-web", "npm test")});
    auto t = shotTask(scene.state);
    h.put(std::vector{t});
    // Chosen by the user, the card shows its keys at once.
    h.model.select(t.id);
    // Selecting a task clears the timeline and the live text, so both are filled in only after the
    // selection above; set earlier, they would be missing from the picture.
    h.model.items.set(shotTimeline());
    h.model.hasEarlier.set(true);
    if (scene.state == TaskState::running)
        h.model.live.set(
            LiveState{"Now I will run the tests again to see whether *five* tries pass.",
                      "> npm test -- sync\n\nPASS src/sync/retry.test.ts\nRUNS src/sync/client.test.ts"});
    RecordingDesktop desktop;
    // Declared after the harness and the desktop it refers to, so it is destroyed before them.
    TaskDetail view(h.model, desktop, t.id, [] { return detailShot; });
    view.resize(900, 1000);
    view.show();
    // A failed assertion leaves only this function: the scene gets no picture, while the caller's
    // loop goes on to the next one.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    settle();
    // Grabs the widget's own content, without a window frame.
    auto image = view.grab().toImage();
    expectPicture(folder, QString("task-detail-%1.png").arg(scene.name), image);
}

TEST(Snapshots, TaskDetail) {
    auto& theme = Theme::shared();
    const QDir folder = snapshotStudio();
    // Each state in the light and dark appearances and in Japanese.
    const Scene scenes[] = {
        {"running-pro-light", TaskState::running, ViewMode::pro, Appearance::light, AppLanguage::english},
        {"running-simple-dark", TaskState::running, ViewMode::simple, Appearance::dark, AppLanguage::english},
        {"running-expert-ja", TaskState::running, ViewMode::expert, Appearance::light, AppLanguage::japanese},
        {"approval-expert-light", TaskState::waitingApproval, ViewMode::expert, Appearance::light,
         AppLanguage::english},
        {"approval-pro-dark", TaskState::waitingApproval, ViewMode::pro, Appearance::dark,
         AppLanguage::english},
        {"approval-simple-ja", TaskState::waitingApproval, ViewMode::simple, Appearance::light,
         AppLanguage::japanese},
        {"review-pro-light", TaskState::reviewReady, ViewMode::pro, Appearance::light, AppLanguage::english},
        {"review-expert-dark", TaskState::reviewReady, ViewMode::expert, Appearance::dark,
         AppLanguage::english},
        {"review-simple-ja", TaskState::reviewReady, ViewMode::simple, Appearance::light,
         AppLanguage::japanese},
        {"accepted-simple-light", TaskState::accepted, ViewMode::simple, Appearance::light,
         AppLanguage::english},
        {"accepted-pro-dark", TaskState::accepted, ViewMode::pro, Appearance::dark, AppLanguage::english},
        {"accepted-pro-ja", TaskState::accepted, ViewMode::pro, Appearance::light, AppLanguage::japanese},
    };
    for (const auto& scene : scenes)
        render(scene, folder);
    // Both objects are shared by the whole process; without this, the last scene's Japanese would
    // carry over into the tests that run next.
    Localizer::shared().setLanguage(AppLanguage::english);
    theme.setAppearance(Appearance::system);
}

} // namespace
} // namespace fb::testing_app
