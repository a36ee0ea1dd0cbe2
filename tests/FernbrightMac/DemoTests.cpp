/*
 * Checks the screenshot walk from end to end: its waits, the pictures it writes, the git
 * repository and demo folder it works in, the removal of that folder, and the engine it talks to.
 * Tests of waits and pictures spawn the walk's coroutine on an AppHarness, whose clock and sleeps
 * the test moves by hand through runWithClock, then read the recorded pauses and the PNG files
 * left in a temporary folder. The folder, git and removal tests work on the real file system
 * instead, and the engine test runs a real engine on a thread pool and connects to it over
 * loopback.
 */
#include "../FernbrightMacCore/AppModelFixture.hpp"

#include "FernbrightMac/Shell/AppChannelsReal.hpp"
#include "FernbrightMac/Shell/Demo.hpp"
#include "FernbrightMac/Shell/DemoAppShots.hpp"
#include "FernbrightMac/Shell/DemoFinish.hpp"
#include "FernbrightMac/Shell/DemoStage.hpp"
#include "FernbrightMac/Shell/DemoTaskShots.hpp"
#include "FernbrightMac/Shell/DemoWorkspace.hpp"
#include "FernbrightMac/Views/Theme.hpp"

#include "FBCore/Subprocess.hpp"
#include "FBLink/PairingOffer.hpp"

#include <asio/ip/tcp.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_future.hpp>

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QScrollArea>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include <filesystem>
#include <fstream>

namespace fb::testing_app {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Reads the bytes unchanged. A file that cannot be opened gives an empty string, so comparing the
// result with a non-empty text also proves that the file is still there.
std::string contents(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

/// Starts the work, then lets each of its sleeps end after `step` seconds of the model's clock.
void runWithClock(AppHarness& h, asio::awaitable<void> work, double step = 0.1) {
    bool ended = false;
    // An exception from the work is rethrown in the completion handler, so it comes out of
    // whatever is running the context and `ended` stays false.
    asio::co_spawn(h.context, std::move(work), [&](std::exception_ptr e) {
        if (e) std::rethrow_exception(e);
        ended = true;
    });
    h.settle();
    // The guard bounds work that does not end: 10,000 rounds are 1,000 seconds of the model's
    // clock at the default step and 10,000 seconds at a step of 1. Work that ends in the first
    // settle skips the loop, so the clock has not moved at all.
    for (int guard = 0; !ended && guard < 10'000; ++guard) {
        // The clock moves before the sleeps are let go, so code that wakes up and looks at its
        // deadline already sees the new time.
        h.now = h.now.adding(step);
        h.sleeper.open();
        h.settle();
    }
    // A failed assertion here leaves only this helper; the test that called it goes on to its own
    // checks.
    ASSERT_TRUE(ended);
}

TEST(Demo, AWaitChecksFirstThenEveryTenthOfASecondUntilTheConditionOrTheTimeIsUp) {
    struct Case {
        const char* name;
        double seconds;
        int holdsAfter; // checks before the condition holds; -1: never
        std::size_t pauses;
    };
    // The condition is checked before the time, so it can hold even with 0 seconds to spend. With
    // 20 seconds and a tenth per pause, a condition that stays false costs 20 / 0.1 = 200 pauses.
    const Case cases[] = {
        {"holds at once", 5, 0, 0},
        {"holds at once with no time", 0, 0, 0},
        {"never holds, no time", 0, -1, 0},
        {"holds on the fourth check", 5, 3, 3},
        {"never holds within 20 s", 20, -1, 200},
    };
    for (const auto& c : cases) {
        AppHarness h;
        auto& model = h.make();
        int checks = 0;
        // The counter goes up once per check. With holdsAfter 3 the checks see 0, 1 and 2 and
        // fail, and the fourth sees 3 and holds, which leaves three pauses between them. With -1
        // the first half is false and the counter is not touched.
        runWithClock(
            h, Demo::wait(model, c.seconds, [&] { return c.holdsAfter >= 0 && checks++ >= c.holdsAfter; }));
        EXPECT_EQ(h.pauses.size(), c.pauses) << c.name;
        EXPECT_TRUE(std::all_of(h.pauses.begin(), h.pauses.end(), [](auto pause) { return pause == 100ms; }))
            << c.name;
    }
}

// Covers both ways the wait can end: the condition comes true after a long time, or the group can
// no longer get to the step by itself, because it is paused, already past it or gone.
TEST(DemoAppShots, AGroupsStepIsWaitedForAsLongAsTheGroupGetsThereByItself) {
    struct Case {
        const char* name;
        std::function<void(MineGroup&)> meanwhile; // what becomes of the mining group
        MinePhase reached;
        bool waitsForIt; // the wait lasts until the group moves
    };
    const Case cases[] = {
        {"mining for five minutes, then the review", [](MineGroup& g) { g.phase = MinePhase::userReview; },
         MinePhase::userReview, true},
        {"paused while mining", [](MineGroup& g) { g.paused = true; }, MinePhase::mining, false},
        {"past the review already", [](MineGroup& g) { g.phase = MinePhase::done; }, MinePhase::done, false},
    };
    for (const auto& c : cases) {
        AppHarness h;
        auto& model = h.make();
        model.groups.set({{id(1), group(1, MinePhase::mining)}});
        const Date start = h.now;
        // The group stays mining for five minutes of the model's clock; then its change comes.
        if (c.waitsForIt) {
            // The condition doubles as the script of the test. The wait keeps calling it, and the
            // first call at or after 300 seconds moves the group to review and then reports the
            // new phase in that same call.
            std::function<bool()> inReview = [&] {
                if (h.now.secondsSince(start) >= 300) {
                    // `auto` takes a copy of the groups; the change reaches the model only when
                    // the whole copy is set again.
                    auto groups = model.groups();
                    c.meanwhile(groups.at(id(1)));
                    model.groups.set(std::move(groups));
                }
                return model.groups->at(id(1)).phase == MinePhase::userReview;
            };
            // A step of 1 lets each sleep cost a second, so five minutes take about 300 rounds,
            // well within the guard. The upper bound of 302 leaves room for the last step but
            // shows that the wait does not run on after the change.
            runWithClock(h, Demo::waitForGroup(model, id(1), MinePhase::userReview, inReview), 1);
            EXPECT_GE(h.now.secondsSince(start), 300) << c.name;
            EXPECT_LT(h.now.secondsSince(start), 302) << c.name;
        } else {
            auto groups = model.groups();
            c.meanwhile(groups.at(id(1)));
            model.groups.set(std::move(groups));
            // This condition is always false, so the wait can end only by looking at the group
            // itself. An elapsed time of exactly 0 means that it ended before the first sleep was
            // let go.
            runWithClock(h, Demo::waitForGroup(model, id(1), MinePhase::userReview, [] { return false; }), 1);
            EXPECT_EQ(h.now.secondsSince(start), 0) << c.name << ": nothing to wait for";
        }
        EXPECT_EQ(model.groups->at(id(1)).phase, c.reached) << c.name;
    }
    // A group that is gone is not waited for.
    AppHarness h;
    // This harness is new and was given no groups, so the id is not in the model when the wait
    // begins.
    auto& model = h.make();
    const Date start = h.now;
    runWithClock(h, Demo::waitForGroup(model, id(1), MinePhase::userReview, [] { return false; }), 1);
    EXPECT_EQ(h.now.secondsSince(start), 0);
}

TEST(Demo, ARenderIsExactlyItsSizeWithTheViewAtTheTopInTheAppearanceAsked) {
    auto& theme = Theme::shared();
    theme.install();
    // The starting appearance is set explicitly, so that the check after the dark picture can tell
    // whether the appearance was put back.
    theme.setAppearance(Appearance::light);
    QTemporaryDir folder;
    AppHarness h;
    auto& model = h.make();
    for (bool dark : {false, true}) {
        // Both pictures are taken on one harness, so its list of pauses covers the two: 700, 100
        // and 100 ms for the light one, then the same again for the dark one.
        runWithClock(h, Demo::render(model, dark ? "dark" : "light", QSize(300, 200),
                                     folder.path().toStdString(), dark, [] {
                                         auto* label = new QLabel("A short view");
                                         // The label takes 40 of the picture's 200 points, which
                                         // leaves 160 below it for the window's own background.
                                         label->setFixedHeight(40);
                                         return label;
                                     }));
    }
    // 0.7 s, then a tenth at a time until nothing moves, before and after the picture takes its size.
    EXPECT_EQ(h.pauses, (std::vector<std::chrono::milliseconds>{700ms, 100ms, 100ms, 700ms, 100ms, 100ms}));
    EXPECT_EQ(theme.appearance(), Appearance::light) << "the app's appearance comes back";
    const QImage light(folder.filePath("light.png")), dark(folder.filePath("dark.png"));
    ASSERT_FALSE(light.isNull());
    ASSERT_FALSE(dark.isNull());
    // The picture is counted in device pixels while the size asked for is in points: at a ratio of
    // 2, 300 by 200 becomes 600 by 400.
    const qreal scale = qApp->devicePixelRatio();
    EXPECT_EQ(light.size(), QSize(300, 200) * scale);
    EXPECT_EQ(dark.size(), QSize(300, 200) * scale);
    // Takes the middle of the second row from the bottom, far below the label, so the colour is
    // that of the background and not of the text.
    const auto bottom = [&](const QImage& image) {
        return image.pixelColor(image.width() / 2, image.height() - 2);
    };
    EXPECT_GT(bottom(light).lightness(), bottom(dark).lightness())
        << "the window background fills below the view";
}

TEST(Demo, APictureGrowsToShowTheWholeViewAndAPageFillsIt) {
    QTemporaryDir folder;
    AppHarness h;
    auto& model = h.make();
    /// Tells the size it was given when the picture's window goes.
    struct Probe : QWidget {
        QSize* given = nullptr;
        // The pointer is followed without a check, so each probe must get its `given` when it is
        // built, and the size it points at must outlive the picture's window.
        ~Probe() override { *given = size(); }
    };
    struct Case {
        const char* name;
        QSize least;
        QSizePolicy::Policy vertical;
        int scrolls; // a fixed-size view whose scroll area holds this much more than it shows
        QSize picture;
    };
    // Each direction grows on its own: a view of at least 160 by 40 in a picture of 100 by 200
    // gives 160 by 200. The scrolling case adds what is hidden to the fixed height, 150 + 250 =
    // 400.
    const Case cases[] = {
        {"fits", {0, 40}, QSizePolicy::Preferred, 0, {100, 200}},
        {"taller", {0, 300}, QSizePolicy::Preferred, 0, {100, 300}},
        {"wider", {160, 40}, QSizePolicy::Preferred, 0, {160, 200}},
        {"page", {0, 0}, QSizePolicy::Expanding, 0, {100, 200}},
        {"scrolls", {0, 0}, QSizePolicy::Preferred, 250, {100, 400}},
    };
    for (const auto& c : cases) {
        // A new QSize is -1 by -1, so a probe that was not destroyed by the end of the render
        // would fail the height check below.
        QSize given;
        runWithClock(h, Demo::render(model, c.name, QSize(100, 200), folder.path().toStdString(), true, [&] {
                         auto* probe = new Probe;
                         probe->given = &given;
                         probe->setMinimumSize(c.least);
                         probe->setSizePolicy(QSizePolicy::Preferred, c.vertical);
                         if (c.scrolls) {
                             // A settings window: fixed at 150, its pane scrolling 250 more.
                             probe->setFixedHeight(150);
                             auto* area = new QScrollArea(probe);
                             auto* content = new QWidget;
                             content->setMinimumHeight(400);
                             area->setWidget(content);
                             area->setWidgetResizable(true);
                             // Without a frame, and with the margins set to 0 below, the scroll
                             // area shows exactly the probe's 150 points. Either one would take
                             // some of that height, and more than 250 points of the content would
                             // be hidden.
                             area->setFrameShape(QFrame::NoFrame);
                             (new QVBoxLayout(probe))->addWidget(area);
                             probe->layout()->setContentsMargins(0, 0, 0, 0);
                         }
                         return probe;
                     }));
        EXPECT_EQ(QImage(folder.filePath(QString(c.name) + ".png")).size(),
                  c.picture * qApp->devicePixelRatio())
            << c.name;
        // The heights expected are 40, 300 and 40 for the views that keep their own, 200 for the
        // page that fills the picture, and 400 for the scrolling one.
        EXPECT_EQ(given.height(), c.vertical == QSizePolicy::Expanding ? c.picture.height()
                                  : c.scrolls                          ? 150 + c.scrolls
                                                                       : std::max(c.least.height(), 0))
            << c.name << ": the view keeps its own height, a page fills, nothing scrolls away";
    }
}

TEST(Demo, TheMainWindowIsFoundByItsNameThenByItsTitleAndWithoutOneNothingIsWritten) {
    QTemporaryDir folder;
    AppHarness h;
    auto& model = h.make();
    struct Case {
        const char* name;
        QString objectName, title;
        bool written;
    };
    // The last title begins with the text that is accepted in the second case, which shows that
    // the title has to match as a whole.
    const Case cases[] = {
        {"by name", "main", "Another", true},
        {"by title", "other", "Fern Bright", true},
        {"neither", "other", "Fern Bright — Settings", false},
    };
    for (const auto& c : cases) {
        // The window lives for one round only, so a window from an earlier case cannot be the one
        // found in the next.
        QWidget window;
        window.setObjectName(c.objectName);
        window.setWindowTitle(c.title);
        window.resize(320, 240);
        window.show();
        runWithClock(h, Demo::save(model, c.name, folder.path().toStdString()));
        EXPECT_EQ(Demo::mainWindow() == &window, c.written) << c.name;
        const QImage saved(folder.filePath(QString(c.name) + ".png"));
        EXPECT_EQ(!saved.isNull(), c.written) << c.name;
        if (c.written) {
            EXPECT_EQ(saved.size(), QSize(320, 240) * qApp->devicePixelRatio()) << c.name;
        }
    }
    EXPECT_EQ(h.pauses.back(), 900ms);
}

// Uses the real git. The two calls at the end must fail without throwing: one has no change to
// commit, the other names a directory that does not exist.
TEST(Demo, GitCommitsAsTheDemoCommitterAndAFailureIsIgnored) {
    QTemporaryDir folder;
    const fs::path repository = folder.path().toStdString();
    std::ofstream(repository / "README.md") << "# Notes\n";
    Demo::git({"init", "-q", "-b", "main"}, repository);
    Demo::git({"add", "-A"}, repository);
    Demo::git({"commit", "-q", "-m", "Initial commit"}, repository);
    auto log = Subprocess::run("/usr/bin/git", {"log", "--format=%an <%ae> %s"}, repository.string(),
                               Subprocess::baseEnvironment(), std::nullopt, 30);
    EXPECT_EQ(log.text(), "Demo <demo@fernbright.invalid> Initial commit\n");
    Demo::git({"commit", "-q", "-m", "Nothing to commit"}, repository);
    Demo::git({"status"}, repository / "missing");
}

TEST(DemoWorkspace, TheDemoFolderGoesBesideTheDataElseTheShotsAndIsNewEachRun) {
    LaunchOptions withData;
    withData.data = "/x/host";
    EXPECT_EQ(Demo::demoParent(withData, "/out/shots"), fs::path("/x"));
    EXPECT_EQ(Demo::demoParent(LaunchOptions{}, "/out/shots"), fs::path("/out"));

    QTemporaryDir parent;
    const auto first = Demo::makeDemoFolder(parent.path().toStdString());
    const auto second = Demo::makeDemoFolder(parent.path().toStdString());
    ASSERT_TRUE(first && second);
    EXPECT_NE(first->path, second->path);
    for (const auto& folder : {first->path, second->path}) {
        const auto name = folder.filename().string();
        // The prefix "demo-" has 5 characters, so a length of 11 leaves 6 that can differ from run
        // to run.
        EXPECT_TRUE(name.starts_with("demo-") && name.size() == 11) << name;
        // The mask keeps only the nine read, write and execute bits. Just the owner's three may be
        // set, which is mode 0700.
        EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all) << name;
    }
    // No directory can be created under /proc, so this stands for a parent that cannot be written,
    // and the result must be empty.
    EXPECT_FALSE(Demo::makeDemoFolder("/proc/self/no-such-place"));
}

TEST(DemoWorkspace, ScriptsAndSettingsAreTheDemosOwn) {
    // The exact lengths pin the scripts, so an edit to a script's text that changes its length has
    // to change the number here as well.
    EXPECT_EQ(Demo::exportScript().size(), 499u);
    EXPECT_EQ(Demo::renameScript().size(), 191u);
    EXPECT_EQ(Demo::migrateScript().size(), 139u);
    const auto exported = Demo::exportScript();
    // Four line feeds and none at the end make five lines.
    EXPECT_EQ(std::count(exported.begin(), exported.end(), '\n'), 4);
    EXPECT_FALSE(exported.ends_with("\n"));

    // The engine's settings mix values that must survive, the branch prefix and the model of
    // "claude", with a "gcode" model that must be replaced.
    HostSettings engine;
    engine.branchPrefix = "mine/";
    engine.agents["claude"].model = "opus";
    engine.agents["gcode"].model = "old";
    const auto demo = Demo::demoSettings(engine, "/out/demo-3F2A9C");
    EXPECT_EQ(demo.maxActive, 3);
    EXPECT_EQ(demo.worktreeRoot, "/out/demo-3F2A9C/worktrees");
    EXPECT_EQ(demo.defaultAgent, AgentKind::mock);
    EXPECT_EQ(demo.defaultBudget, 5.0);
    EXPECT_EQ(demo.branchPrefix, "mine/") << "the rest as the engine reported it";
    EXPECT_EQ(demo.agents.at("claude").model, "opus");
    const auto& rodez = demo.agents.at("gcode");
    EXPECT_EQ(rodez.model, "local");
    EXPECT_EQ(rodez.effort, "medium");
    EXPECT_EQ(rodez.localModel, "~/Models/Qwen3.8-27B-MLX-4bit");
    EXPECT_EQ(rodez.models, (std::vector<std::string>{"anthropic:claude-haiku-5-5", "openai:gpt-6.1-terra"}));
}

TEST(DemoTaskShots, FourteenNamesWithoutDeepSeekHarnessAndSeventeenWithIt) {
    const auto without = Demo::taskShotNames(false), with = Demo::taskShotNames(true);
    EXPECT_EQ(without.size(), 14u);
    EXPECT_EQ(with.size(), 17u);
    EXPECT_EQ(with[11], "7e-pro-new-task-output");
    EXPECT_EQ(without.back(), "e3-expert-new-task");
}

TEST(DemoFinish, RemovingTheDemoFolderTakesOnlyTheFolderThisRunMadeAndFollowsNoLink) {
    QTemporaryDir place;
    const fs::path root = place.path().toStdString();
    // What lies outside and must stay: reached through links from inside the demo folder.
    fs::create_directories(root / "outside" / "kept");
    std::ofstream(root / "outside" / "kept" / "note.txt") << "mine";
    // Builds a demo folder that is awkward to remove: nested directories, a read-only file, and
    // two links, one to a directory and one to a file, that lead outside it.
    const auto made = [&] {
        auto folder = Demo::makeDemoFolder(root);
        EXPECT_TRUE(folder);
        const auto repository = folder->path / "notes-app" / "Sources";
        fs::create_directories(repository / "deep" / "deeper");
        std::ofstream(repository / "deep" / "deeper" / "file.swift") << "struct A {}";
        std::ofstream(repository / "object") << "read-only";
        fs::permissions(repository / "object", fs::perms::owner_read);
        fs::create_directory_symlink(root / "outside", repository / "folder-link");
        fs::create_symlink(root / "outside" / "kept" / "note.txt", repository / "file-link");
        return *folder;
    };
    const auto outsideIntact = [&] { return contents(root / "outside" / "kept" / "note.txt") == "mine"; };

    const auto removed = made();
    EXPECT_TRUE(Demo::removeFolder(removed));
    // symlink_status looks at the path itself, so even a link with a missing target would count as
    // still there.
    EXPECT_FALSE(fs::exists(fs::symlink_status(removed.path)));
    EXPECT_TRUE(outsideIntact());

    // Another folder now stands where the run's was: it is not the run's to remove.
    const auto replaced = made();
    // The run's folder moves away and a new one takes the same path. The path alone cannot tell
    // the two apart, so the removal has to refuse by what else was recorded when the folder was
    // made.
    fs::rename(replaced.path, root / "moved");
    fs::create_directory(replaced.path);
    std::ofstream(replaced.path / "theirs.txt") << "theirs";
    EXPECT_FALSE(Demo::removeFolder(replaced));
    EXPECT_EQ(contents(replaced.path / "theirs.txt"), "theirs");

    // A link in its place is left as it is, and what it points at too.
    const auto linked = made();
    fs::rename(linked.path, root / "moved-again");
    fs::create_directory_symlink(root / "outside", linked.path);
    EXPECT_FALSE(Demo::removeFolder(linked));
    EXPECT_TRUE(fs::is_symlink(linked.path));
    EXPECT_TRUE(outsideIntact());
}

TEST(DemoFinish, TheMissingListHoldsOneTextALineEachEndedByALineFeed) {
    struct Case {
        std::vector<std::string> texts;
        std::string list;
    };
    // An empty list still gives one line feed. A line feed within a text is written as a backslash
    // and an n, so each text stays on one line, and characters beyond ASCII pass through
    // unchanged.
    const Case cases[] = {
        {{}, "\n"},
        {{"Add CSV export", "add later"}, "Add CSV export\nadd later\n"},
        {{"Two\nlines", "三"}, "Two\\nlines\n三\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Demo::missingList(c.texts), c.list) << c.list;
    EXPECT_EQ(Demo::missingListName(AppLanguage::english), std::nullopt);
    EXPECT_EQ(Demo::missingListName(AppLanguage::japanese), "missing-strings-ja.txt");
    EXPECT_EQ(Demo::missingListName(AppLanguage::korean), "missing-strings-ko.txt");
}

TEST(DemoStage, TheEngineOfTheWalkListensOnLoopbackAndOffersOnlyMadeUpNames) {
    QTemporaryDir data;
    auto options = EmbeddedEngine::options(data.path().toStdString());
    // The probe answers with nothing but the kind, so the test does not depend on which agents the
    // machine has.
    options.probe = [](AgentKind kind, const AgentConfig&) {
        AgentStatus status;
        status.kind = kind;
        return status;
    };
    DemoStage::standIn(options);
    EmbeddedEngine engine(std::move(options));
    asio::thread_pool pool(1);
    // The work runs on the pool's one thread while the test's thread blocks in get(), which also
    // rethrows what the work threw.
    const auto await = [&](auto work) {
        return asio::co_spawn(pool, std::move(work), asio::use_future).get();
    };
    const auto command = [&](CommandOp op) {
        auto response = await(engine.send(Request{Request::command{Command{UUID::random(), std::move(op)}}}));
        return std::get<Response::receipt>(response.value)._0;
    };
    await(engine.start());
    // The order matters: the engine is started, remote access is switched on, and only then does
    // pairing begin, each step confirmed by its receipt before the next.
    ASSERT_TRUE(command(CommandOp{CommandOp::setRemoteAccess{true}}).ok);
    ASSERT_TRUE(command(CommandOp{CommandOp::beginPairing{}}).ok);
    const auto status = std::get<Response::remote>(await(engine.send(Request{Request::remote{}})).value)._0;
    EXPECT_EQ(status.addresses, DemoStage::phoneAddresses());
    ASSERT_TRUE(status.pairing);
    const auto offer = PairingOffer::fromLink(status.pairing->link);
    ASSERT_TRUE(offer);
    EXPECT_EQ(offer->hostName, DemoStage::computerName);
    std::vector<std::string> hosts;
    for (const auto& endpoint : offer->endpoints) {
        hosts.push_back(endpoint.host);
        EXPECT_EQ(endpoint.port, status.port);
    }
    EXPECT_EQ(hosts, DemoStage::phoneAddresses());

    // The listener answers on loopback.
    asio::io_context io;
    asio::ip::tcp::socket socket(io);
    std::error_code refused;
    // The overload with an error code turns a refused connection into a failed expectation with
    // its message instead of an exception.
    socket.connect({asio::ip::address_v4::loopback(), std::uint16_t(status.port)}, refused);
    EXPECT_FALSE(refused) << refused.message();
    socket.close();
    // The pool was declared after the engine and so is destroyed first. The shutdown has to be
    // awaited here, while there is still a thread to run it.
    await(engine.shutdown());
}

} // namespace
} // namespace fb::testing_app
