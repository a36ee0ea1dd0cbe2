// The walk's shots after the task screens: their names, the demo's scripts and settings, and the whole
// stretch against the engine inside the app, from the demo opening to the task that asks for the network.

#include "EndToEndFixture.hpp"

#include "../FernbrightMacCore/ViewModelFixture.hpp"
#include "DemoShotSizes.hpp"
#include "SnapshotStudio.hpp"

#include "FernbrightMac/Core/Paths.hpp"
#include "FernbrightMac/Shell/DemoAppShots.hpp"
#include "FernbrightMac/Views/MainWindow.hpp"

#include <QImage>
#include <QTest>

#include <set>

namespace fb::testing_app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The first two tests check plain data: the name lists, the scripts, the group and the settings
// the demo hands out. The third builds an app with an embedded engine, shows a MainWindow on it,
// starts it and spawns a coroutine that sets up a workspace and takes the shots, while pumpUntil
// keeps events running. Model, folder and pixels are read only once that coroutine has ended, and
// the engine is shut down last.
TEST(DemoAppShots, TwentyNineNamesAndTwentyEightWithoutThePairingRequest) {
    const auto with = Demo::appShotNames(true), without = Demo::appShotNames(false);
    EXPECT_EQ(with.size(), 29u);
    EXPECT_EQ(without.size(), 28u);
    // A set drops duplicates, so 29 entries mean that no two shots share a name and overwrite each
    // other's file.
    EXPECT_EQ(std::set(with.begin(), with.end()).size(), 29u);
    EXPECT_EQ(with[7], "p2-pairing-code");
    EXPECT_EQ(with[8], "p3-pairing-request");
    // Without the pairing request the later names move up one place: index 8 is p3-pairing-request
    // in the long list and this name in the short one.
    EXPECT_EQ(without[8], "8-light-simple-approval");
    EXPECT_EQ(with.front(), "a-menu-bar");
    EXPECT_EQ(with.back(), "g3-light-pro-connect");
}

TEST(DemoAppShots, ScriptsGroupAndSpendingSettingsAreTheDemosOwn) {
    EXPECT_EQ(Demo::releaseNotesScript().size(), 153u);
    const auto markdown = Demo::markdownScript();
    EXPECT_EQ(std::count(markdown.begin(), markdown.end(), '\n'), 6);
    // The line breaks on both sides make this match a whole line of the script, not a part of one.
    EXPECT_NE(markdown.find("\n@reach github.com = swift package resolve\n"), std::string::npos);

    const auto group = Demo::demoGroup(UUID::random());
    EXPECT_EQ(group.prompt.size(), 95u);
    EXPECT_TRUE(group.prompt.ends_with("\n@mine-slow 14"));
    ASSERT_EQ(group.seats.size(), 5u);
    EXPECT_EQ(group.seats[0].role, MineRole::lead);
    EXPECT_EQ(group.seats[1].role, MineRole::foreman);
    EXPECT_EQ(group.seats[3].budget, 2.0);
    EXPECT_TRUE(
        std::ranges::all_of(group.seats, [](const NewSeat& seat) { return seat.agent == AgentKind::mock; }));

    HostSettings demo;
    demo.agents["gcode"].model = "local";
    // The effort is set so that the test can tell a changed model from a replaced entry:
    // spendingSettings must swap the model and keep this value.
    demo.agents["gcode"].effort = "medium";
    const auto spending = Demo::spendingSettings(demo);
    EXPECT_EQ(spending.defaultSpend, 2.0);
    EXPECT_EQ(spending.agents.at("gcode").model, "anthropic:claude-haiku-5-5");
    EXPECT_EQ(spending.agents.at("gcode").effort, "medium") << "the rest of the entry stays";
    EXPECT_FALSE(Demo::spendingSettings(HostSettings{}).agents.contains("gcode")) << "no entry is added";
}

TEST_F(EndToEnd, TheAppShotsStageEachStateAndWriteEveryPictureAtItsSize) {
    // Assigned before make(options) builds the app. The written return type turns what
    // loopbackEngine returns into the pointer type makeEngine expects.
    makeEngine = [](const fs::path& directory) -> std::shared_ptr<LocalEngine> {
        return loopbackEngine(directory);
    };
    // Kept with the other pictures, so that they can be looked at.
    const fs::path shots = (snapshotStudio().filePath("demo")).toStdString();
    // The folder's content is later compared with the exact list of names, so a picture left from
    // an earlier run would fail the test.
    fs::remove_all(shots);
    fs::create_directories(shots);
    auto& theme = Theme::shared();
    theme.setAppearance(Appearance::dark);

    auto options = embedded();
    options.snapshot = shots;
    auto& app = make(options);
    RecordingDesktop desktop;
    MainWindow window(app, localizer, desktop);
    window.setObjectName("main");
    window.resize(1180, 780);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    app.start();

    // Two results, because a failed setUp leaves workspace empty but still sets ended; the wait
    // then stops at once instead of running for 300 s.
    std::optional<Demo::Workspace> workspace;
    bool ended = false;
    // The lambda captures nothing and takes all it needs as parameters. A coroutine keeps its
    // parameters in its own frame, while captures would be gone with the temporary lambda at the
    // end of this statement. The references point to locals of the test, which must outlive the
    // coroutine.
    app.spawn([](AppModel& app, const fs::path& shots, std::optional<Demo::Workspace>& workspace,
                 bool& ended) -> asio::awaitable<void> {
        workspace = co_await Demo::setUp(app, shots);
        if (workspace) {
            // Where the task shots leave the window.
            app.setMode(ViewMode::expert);
            app.showInspector.set(true);
            co_await Demo::appShots(app, *workspace, shots);
        }
        ended = true;
    }(app, shots, workspace, ended));
    ASSERT_TRUE(pumpUntil([&] { return ended; }, 300s)) << app.banner().value_or("");
    ASSERT_TRUE(workspace) << app.banner().value_or("");
    theme.setAppearance(Appearance::light);
    // The screens showed the demo repository without a path of this machine.
    EXPECT_EQ(homeForm(workspace->repository.string()), "~/notes-app");
    // Comes after the homeForm check, which still needs the home the demo put in place.
    showAsHome({});

    // What the pictures show came about.
    const auto titled = [&](const std::string& title) -> std::optional<TaskRecord> {
        // Goes through all tasks and returns a copy of the first with this title, or nullopt, so
        // the result does not depend on the model staying unchanged.
        for (const auto& [id, task] : app.tasks())
            if (task.title == title) return task;
        return std::nullopt;
    };
    const auto notes = titled("Draft the release notes");
    ASSERT_TRUE(notes);
    EXPECT_EQ(notes->state, TaskState::reviewReady);
    EXPECT_TRUE(notes->handoff) << "the fallback agent took it over";
    const auto markdown = titled("Add Markdown export");
    ASSERT_TRUE(markdown);
    EXPECT_EQ(markdown->state, TaskState::waitingApproval);
    ASSERT_EQ(app.groups->size(), 1u);
    const auto& group = app.groups->begin()->second;
    EXPECT_EQ(group.phase, MinePhase::done);
    EXPECT_TRUE(std::ranges::any_of(
        group.reports, [](const MineReport& report) { return report.kind == MineReport::Kind::progress; }));
    EXPECT_EQ(app.settings->defaultSpend, workspace->settings.defaultSpend) << "the demo settings again";
    // spendingSettings puts another model into this entry, so "local" shows that its change is no
    // longer in force.
    EXPECT_EQ(app.settings->config(AgentKind::gcode).model, "local");
    EXPECT_FALSE(app.settings->remoteAccess) << "phone access is off again";

    // Every picture, nothing else, each at its size.
    const auto names = Demo::appShotNames(true);
    // Takes in every entry, whatever its extension, so the comparison fails on a missing picture
    // as well as on a leftover file or folder.
    std::set<std::string> written;
    for (const auto& entry : fs::directory_iterator(shots))
        written.insert(entry.path().filename().string());
    std::set<std::string> expected;
    for (const auto& name : names)
        expected.insert(name + ".png");
    EXPECT_EQ(written, expected);
    // Pictures hold device pixels: at a ratio of 2, a window of 1180 by 780 gives 2360 by 1560.
    const qreal scale = qApp->devicePixelRatio();
    for (const auto& name : names) {
        const QImage picture(QString::fromStdString((shots / (name + ".png")).string()));
        EXPECT_TRUE(hasShotSize(name, picture.size(), scale)) << name;
    }
    // Adds up the lightness of every fourth pixel in both directions, one in sixteen. The sum is
    // not divided by the number of samples, so it only compares pictures of equal size.
    const auto brightness = [&](const std::string& name) {
        const QImage picture(QString::fromStdString((shots / (name + ".png")).string()));
        double sum = 0;
        for (int y = 0; y < picture.height(); y += 4)
            for (int x = 0; x < picture.width(); x += 4)
                sum += picture.pixelColor(x, y).lightnessF();
        return sum;
    };
    EXPECT_GT(brightness("m8-light-mine-review"), brightness("m6-mine-review-pro"));
    EXPECT_GT(brightness("g3-light-pro-connect"), brightness("g1-pro-connect"));

    bool stopped = false;
    // Stops everything before the embedded engine is shut down. Both steps are awaited, so the
    // test has to keep pumping events until stopped is set.
    app.spawn([](AppModel& app, bool& stopped) -> asio::awaitable<void> {
        CommandOp stop{CommandOp::stopAll{}};
        co_await app.perform(std::move(stop));
        co_await app.shutdownEmbedded();
        stopped = true;
    }(app, stopped));
    EXPECT_TRUE(pumpUntil([&] { return stopped; }));
}

} // namespace
} // namespace fb::testing_app
