// Renders the main window offscreen with a filled model in the light and dark appearances and in each
// language, into PNG files under the build folder, for people to look at.
#include "../FernbrightMacCore/ViewModelFixture.hpp"
#include "Golden.hpp"
#include "Settle.hpp"
#include "SnapshotStudio.hpp"

#include "FernbrightMac/Views/CombineSheet.hpp"
#include "FernbrightMac/Views/JumpPalette.hpp"
#include "FernbrightMac/Views/MainWindow.hpp"
#include "FernbrightMac/Views/MenuBarPanel.hpp"
#include "FernbrightMac/Views/Pulse.hpp"
#include "FernbrightMac/Views/Theme.hpp"

#include <QApplication>
#include <QDir>
#include <QPixmap>
#include <QTest>

namespace fb::testing_app {
namespace {

// Builds real windows, panels and sheets on a harness model, lets pending events run, and hands
// each one to expectPicture under a file name. fill() supplies one fixed set of projects, tasks, a
// group and host data, with times counted back from this instant. Views whose ages must not drift
// get the same instant as their clock. Each case has its own harness, while language and
// appearance live in shared singletons that are set before the widgets are built.
const Date shotStart = Date::fromUnixSeconds(1'800'000'000);

// Expects a fresh harness and leaves task 2 selected, so a window built afterwards opens with that
// task's details.
void fill(ScreenHarness& h) {
    h.model.projects.set({project(200, "fern-web"), project(201, "sync-server")});
    // Seconds before shotStart; a negative value gives a time after it.
    auto at = [](double ago) { return Date{shotStart.sinceReference - ago}; };
    // Derives a task's times from its age. With ago = 600 it is created 600 seconds back, started
    // 595 back and updated 300 back.
    auto make = [&](int n, TaskState state, std::string title, double ago, int projectN = 200) {
        auto t = task(n, state, shotStart.sinceReference - ago);
        t.title = std::move(title);
        t.projectID = id(projectN);
        // Joins the number and at most the first 12 bytes of the title, so task 6 gets
        // "fern/6-Docs: explai". The min keeps the length within a shorter title.
        t.branch =
            "fern/" + std::to_string(n) + "-" + t.title.substr(0, std::min<std::size_t>(12, t.title.size()));
        t.turns = 3;
        t.attempt = 1;
        t.startedAt = at(ago - 5);
        t.updatedAt = at(ago / 2);
        return t;
    };
    auto asking = make(1, TaskState::waitingApproval, "Add retry to the sync client", 600, 201);
    asking.approval = Approval{};
    // Minus 125 puts the expiry 2 minutes 5 seconds after the pinned clock, so the approval is
    // still open in the picture.
    asking.approval->expiresAt = at(-125);
    asking.agent = AgentKind::claude;
    auto review = make(2, TaskState::reviewReady, "ログイン画面のタイムアウトを修正", 4000);
    review.result = ResultInfo{"a", "b", 3, 42, 7};
    review.unread = true;
    auto running =
        make(3, TaskState::running, "Upgrade the build to CMake 3.25 and drop the old presets", 200);
    running.usage = Usage{};
    running.usage->totalTokens = 12345;
    running.pinned = true;
    auto queued = make(4, TaskState::queued, "설정 화면의 오타 수정", 30, 201);
    // make() gives each task a start time, which a task still waiting in the queue must not have.
    queued.startedAt.reset();
    auto failed = make(5, TaskState::failed, "Speed up the diff view", 90000);
    failed.endedAt = at(80000);
    auto accepted = make(6, TaskState::accepted, "Docs: explain the phone link", 200000, 201);
    accepted.endedAt = at(190000);
    accepted.result = ResultInfo{"a", "c", 2, 120, 3};
    h.put({asking, review, running, queued, failed, accepted});
    // Started 5400 seconds, or 90 minutes, before the pinned clock.
    auto mining = group(20, MinePhase::mining, shotStart.sinceReference - 5400);
    mining.title = "Rework the importer";
    mining.round = 2;
    mining.seats.resize(4);
    h.put({mining});
    HostInfo host;
    host.build = "1.2.1";
    host.dataDirectory = QDir::homePath().toStdString() + "/.local/share/Fern Bright/Host";
    host.remote.enabled = true;
    host.remote.devices = 2;
    host.remote.connected = 1;
    // Three conditions for the agent list: one that is ready, one with a sign-in message, and one
    // built in without a path.
    host.agents.push_back(AgentStatus::make(AgentKind::codex, "/usr/bin/codex", "0.41.0", {}, {}, {}, {}));
    host.agents.push_back(AgentStatus::make(AgentKind::claude, "/usr/bin/claude", "2.0.1", {}, {},
                                            "Not signed in. Run claude login.", {}));
    host.agents.push_back(AgentStatus::make(AgentKind::mock, {}, "built in", {}, {}, {}, {}));
    h.model.host.set(host);
    h.model.select(review.id);
}

TEST(Snapshots, MainWindowInEachAppearanceAndLanguage) {
    auto& theme = Theme::shared();
    auto& localizer = Localizer::shared();
    // Has to run before the first window is built: it installs the theme and clears stored widths
    // and folds that would change the layout.
    const QDir folder = snapshotStudio();
    struct Case {
        const char* name;
        Appearance appearance;
        AppLanguage language;
        ViewMode mode;
        QSize size;
    };
    const Case cases[] = {
        {"light-en", Appearance::light, AppLanguage::english, ViewMode::expert, {1400, 860}},
        {"dark-en", Appearance::dark, AppLanguage::english, ViewMode::expert, {1400, 860}},
        {"light-ja", Appearance::light, AppLanguage::japanese, ViewMode::expert, {1400, 860}},
        {"dark-ko", Appearance::dark, AppLanguage::korean, ViewMode::pro, {1100, 760}},
        {"narrow-ja", Appearance::light, AppLanguage::japanese, ViewMode::simple, {860, 600}},
    };
    for (const auto& c : cases) {
        localizer.setLanguage(c.language);
        theme.setAppearance(c.appearance);
        // A new harness for each case keeps the mode and selection of one picture out of the next.
        ScreenHarness h;
        h.model.setMode(c.mode);
        fill(h);
        RecordingDesktop desktop;
        MainWindow window(h.model, localizer, desktop, [] { return shotStart; });
        window.resize(c.size);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        settle();
        auto image = window.grab().toImage();
        // The grab is measured in device pixels, so this holds only at a pixel ratio of 1. It also
        // fails if the window's minimum size is larger than the case asks for.
        EXPECT_EQ(image.size(), c.size) << c.name;
        expectPicture(folder, QString("%1.png").arg(c.name), image);
    }
    localizer.setLanguage(AppLanguage::english);
    theme.setAppearance(Appearance::system);
}

TEST(Snapshots, ConnectionPages) {
    const QDir folder = snapshotStudio();
    struct Case {
        const char* name;
        Link link;
    };
    const Case cases[] = {
        {"onboarding", Link{Link::needsService{false}}},
        {"unreachable", Link{Link::failed{"The background service is not reachable."}}},
    };
    for (const auto& c : cases) {
        ScreenHarness h;
        // The model is left unfilled; the link state alone tells the two cases apart, and both
        // carry the same banner.
        h.model.link.set(c.link);
        h.model.banner.set("macOS did not enable the background service: the unit could not be written.");
        RecordingDesktop desktop;
        MainWindow window(h.model, Localizer::shared(), desktop);
        window.resize(900, 600);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        QApplication::processEvents();
        expectPicture(folder, QString("%1.png").arg(c.name), window);
    }
}

TEST(Snapshots, TrayPanelAndSheets) {
    auto& theme = Theme::shared();
    const QDir folder = snapshotStudio();
    for (auto appearance : {Appearance::light, Appearance::dark}) {
        theme.setAppearance(appearance);
        const QString look = appearance == Appearance::dark ? "dark" : "light";
        ScreenHarness h;
        fill(h);
        // A copy: fill() gave task 1 its approval, so the dereferences below are valid, but the
        // model sees the changes only once mutate writes the copy back.
        auto asking = h.model.tasks->at(id(1));
        asking.approval->command = "npm test -- --runInBand --coverage && rm -rf ./build/tmp-output";
        asking.approval->directory =
            QDir::homePath().toStdString() + "/.local/share/Fern Bright/Host/worktrees/1";
        // Set explicitly along with a long command and folder, so the panel is pictured with a
        // request that takes up room.
        asking.approval->state = ApprovalState::pending;
        h.model.tasks.mutate([&](auto& tasks) {
            tasks[asking.id] = asking;
            return true;
        });
        MenuBarPanel panel(h.model, {}, [] { return shotStart; });
        panel.show();
        QApplication::processEvents();
        expectPicture(folder, "panel-" + look + ".png", panel);

        auto accepted = h.model.tasks->at(id(6));
        // Task 6 moves from project 201 to 200, where task 2 already has a result. The sheet then
        // has two tasks with results in one project to work from.
        accepted.projectID = id(200);
        h.model.tasks.mutate([&](auto& tasks) {
            tasks[accepted.id] = accepted;
            return true;
        });
        CombineSheet combine(h.model);
        combine.show();
        QApplication::processEvents();
        expectPicture(folder, "combine-" + look + ".png", combine);

        // Built on the same model, so it lists the tasks with both edits above in place.
        JumpPalette jump(h.model);
        jump.show();
        QApplication::processEvents();
        expectPicture(folder, "jump-" + look + ".png", jump);
    }
    theme.setAppearance(Appearance::system);
}

} // namespace
} // namespace fb::testing_app
