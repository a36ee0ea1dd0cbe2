/*
 * Walks the demo workspace through a fixed series of states and saves a picture of each. Views
 * drawn alone go through draw and the main window through take, while commands and bounded waits
 * bring the model to the next state in between. The order matters: view mode, appearance, settings
 * and drafts carry over from one step to the next. Waits do not say whether they succeeded, so a
 * step that needs a certain phase checks it again, and a missed state still gets its picture. The
 * names in appShotNames must match those used in appShots.
 */
#include "DemoAppShots.hpp"

#include "Demo.hpp"
#include "SettingsWindow.hpp"

#include "FernbrightMac/Core/SettingsStore.hpp"
#include "FernbrightMac/Views/CombineSheet.hpp"
#include "FernbrightMac/Views/DesktopServices.hpp"
#include "FernbrightMac/Views/MenuBarPanel.hpp"
#include "FernbrightMac/Views/MineSetupSheet.hpp"
#include "FernbrightMac/Views/OnboardingPage.hpp"
#include "FernbrightMac/Views/PairingSheet.hpp"
#include "FernbrightMac/Views/PhoneSettingsPane.hpp"
#include "FernbrightMac/Views/Theme.hpp"

#include <algorithm>

namespace fb::Demo {

namespace {

namespace fs = std::filesystem;

/// R-Odez's paid model in the demo settings; the demo agent counts it as paid too.
constexpr const char* paidModel = "anthropic:claude-haiku-5-5";

/// The longest a group's step is waited for.
constexpr double groupPatience = 600;

/// A view drawn alone, in the dark palette.
struct View {
    // The file name without its ".png".
    const char* name;
    // The least size; render enlarges the picture where the view needs more.
    QSize size;
    // Called by render after draw has started, so whatever it captures by reference must outlive
    // the draw.
    std::function<QWidget*()> build;
};

// Draws one after the other. The view mode is not part of a View, so the caller sets it before the
// call.
asio::awaitable<void> draw(AppModel& model, const fs::path& folder, const std::vector<View>& views) {
    for (const auto& view : views) {
        // Named first: g++ 12 destroys a temporary inside a co_await expression twice.
        const std::string name = view.name;
        // `true` asks for the dark palette whatever the app shows now; render puts the app's
        // appearance back after each picture.
        co_await render(model, name, view.size, folder, true, view.build);
    }
}

/// A window shot of a task, or of the composer with none.
struct Window {
    const char* name;
    ViewMode mode;
    std::optional<UUID> select;
    // When true, the shot also waits up to 4 s for the diff.
    bool inspector;
    InspectorTab tab = InspectorTab::changes;
};

// Mode, tab, inspector and selection are set for each entry, so none leaks from one shot into the
// next. The appearance is not: the shots use whatever the theme has when this is called.
asio::awaitable<void> take(AppModel& model, const fs::path& folder, const std::vector<Window>& windows) {
    for (const auto& window : windows) {
        const std::string name = window.name;
        co_await shot(model, name, folder, window.mode, window.select, window.inspector, window.tab);
    }
}

/// A window shot of the demo group, or of one of its members.
struct GroupWindow {
    const char* name;
    ViewMode mode;
    bool inspector;
    // With none, the group itself is selected.
    std::optional<UUID> member;
};

asio::awaitable<void> take(AppModel& model, const fs::path& folder, const std::optional<UUID>& group,
                           const std::vector<GroupWindow>& windows) {
    for (const auto& window : windows) {
        const std::string name = window.name;
        co_await mineShot(model, name, folder, window.mode, window.inspector, window.member, group);
    }
}

/// A page fills the picture as it fills its window.
QWidget* page(QWidget* view) {
    // render looks at the vertical policy alone: Expanding carries the expand flag, so the view
    // takes all the height instead of sitting at the top above a stretch.
    view->setSizePolicy(view->sizePolicy().horizontalPolicy(), QSizePolicy::Expanding);
    return view;
}

// Null without an id or when the model has no such group. The pointer leads into the model's own
// map, so look the group up again after a co_await instead of keeping it.
const MineGroup* groupOf(const AppModel& model, const std::optional<UUID>& group) {
    if (!group) return nullptr;
    auto found = model.groups->find(*group);
    return found == model.groups->end() ? nullptr : &found->second;
}

/// Every miner at work; a group without miners counts as ready.
bool mining(const AppModel& model, const std::optional<UUID>& group) {
    const auto* found = groupOf(model, group);
    if (!found || found->phase != MinePhase::mining) return false;
    const auto miners = found->miners();
    // One miner that is not running is enough for false: with three miners, two at work are not
    // yet ready.
    return std::ranges::all_of(
        miners, [&](const MineSeat& seat) { return stands(model, seat.task, TaskState::running); });
}

// Matches this phase exactly; a group already past it gives false.
bool inPhase(const AppModel& model, const std::optional<UUID>& group, MinePhase phase) {
    const auto* found = groupOf(model, group);
    return found && found->phase == phase;
}

/// The first miner's task; none without a group, a miner, or its task.
std::optional<UUID> firstMinersTask(const AppModel& model, const std::optional<UUID>& group) {
    const auto* found = groupOf(model, group);
    if (!found) return std::nullopt;
    const auto miners = found->miners();
    // The seat may have no task yet, which also comes back as none; mineShot then shows the group
    // instead.
    return miners.empty() ? std::nullopt : miners.front().task;
}

/// The demo settings with the demo agent on its local model as the fallback agent.
HostSettings takeOverSettings(HostSettings settings) {
    // Works on a copy, so the workspace's settings stay as they were and can be restored later.
    settings.fallbackAgent = AgentKind::mock;
    settings.fallbackModel = "local";
    return settings;
}

/// A phone asking to pair, written into the model's copy of the open pairing window only: the engine
/// knows of no phone. False when no window is open.
bool stageRequest(AppModel& model) {
    // The lambda's answer is passed on, and appShots draws the request picture only when it is
    // true.
    return model.remote.mutate([](std::optional<RemoteStatus>& status) {
        if (!status || !status->pairing) return false;
        // Link and expiry are carried over, so the sheet shows the same pairing window with just
        // the request added.
        status->pairing = PairingWindow{status->pairing->link, status->pairing->expiresAt,
                                        PairingRequest{"demo", "Owner\u2019s iPhone", "iPhone"}};
        return true;
    });
}

} // namespace

asio::awaitable<void> waitForGroup(AppModel& model, std::optional<UUID> group, MinePhase phase,
                                   std::function<bool()> until) {
    // Besides `until`, the wait ends when nothing more can be expected: the group is missing,
    // paused or past `phase`. The comparison relies on MinePhase listing its phases in the order a
    // group goes through them. As the caller cannot tell these endings apart from success, it
    // checks the phase afterwards.
    std::function<bool()> over = [&] {
        if (until()) return true;
        const auto* found = groupOf(model, group);
        return !found || found->paused || found->phase > phase;
    };
    co_await wait(model, groupPatience, over);
}

std::vector<std::string> appShotNames(bool pairingRequest) {
    // Listed in the order appShots takes them: 28 names, or 29 with the pairing request, which
    // stands right after the pairing code.
    std::vector<std::string> names = {
        "a-menu-bar",   "b-settings", "b2-settings-agents", "b3-settings-agents-pro",
        "c-onboarding", "d-combine",  "p1-phone-settings",  "p2-pairing-code"};
    if (pairingRequest) names.push_back("p3-pairing-request");
    names.insert(names.end(), {"8-light-simple-approval",  "9-light-pro-review",    "f1-simple-took-over",
                               "f2-pro-took-over",         "f3-expert-took-over",   "7d-pro-new-task-spend",
                               "e5-expert-new-task-spend", "b4-settings-usage",     "m1-mine-setup",
                               "m2-mine-mining-pro",       "m3-mine-mining-simple", "m4-mine-member",
                               "m5-mine-review-simple",    "m6-mine-review-pro",    "m7-mine-review-expert",
                               "m8-light-mine-review",     "m9-mine-done",          "g1-pro-connect",
                               "g2-simple-connect",        "g3-light-pro-connect"});
    return names;
}

// The spending of 2 has to reach the budget of 2.0 that appShots gives this task, otherwise there
// is no handoff to picture. The file is written before that, so the work is already under way when
// the limit is met.
std::string releaseNotesScript() {
    return script({
        "@say Reading the changes since the last tag.",
        "@write NOTES.md = " + fileLines({"# Release notes", "", "- CSV export has a first test",
                                          "- Settings gained exportsHeader"}),
        "@spend 2",
    });
}

// The "@reach" step is what brings the task to waitingApproval, the state that the three connect
// pictures wait for.
std::string markdownScript() {
    return script({
        "@say The exporter needs a Markdown parser. I'll add swift-markdown to the package and fetch it.",
        "@write Package.swift = " +
            fileLines(
                {"// swift-tools-version: 6.0", "import PackageDescription", "", "let package = Package(",
                 "    name: \"Notes\",",
                 "    dependencies: [.package(url: \"https://github.com/swiftlang/swift-markdown.git\", "
                 "from: \"0.6.0\")],",
                 "    targets: [.target(name: \"Notes\", path: \"Sources\")]", ")"}),
        "@reach github.com = swift package resolve",
        "@say The package is in place.",
        "Add a Markdown export next to the CSV one.",
        "Use the swift-markdown package for the parsing.",
        "Leave the menu command for a later change.",
    });
}

HostSettings spendingSettings(HostSettings settings) {
    settings.defaultSpend = 2.0;
    // Looked up with find, so an agent missing from the settings is not added by accident; the
    // default limit is set either way.
    if (auto rodez = settings.agents.find("gcode"); rodez != settings.agents.end())
        rodez->second.model = paidModel;
    return settings;
}

// One lead, one foreman and three miners, all played by the demo agent. Just the miner on the paid
// model has a budget, 2.0; the other seats pass 0.
NewGroup demoGroup(const UUID& project) {
    NewGroup group;
    group.projectID = project;
    group.title = "Add CSV export";
    // The slowing line travels inside the prompt, so the group needs no setting of its own for it.
    group.prompt =
        script({"Add CSV export to the notes app: an exporter, a menu command, and tests for both.",
                "@mine-slow 14"});
    group.reportMinutes = 30;
    const auto seat = [](MineRole role, std::string model, double budget) {
        return NewSeat{role, AgentKind::mock, std::move(model), "", budget};
    };
    group.seats = {seat(MineRole::lead, "", 0), seat(MineRole::foreman, "", 0), seat(MineRole::miner, "", 0),
                   seat(MineRole::miner, paidModel, 2.0), seat(MineRole::miner, "", 0)};
    return group;
}

asio::awaitable<void> appShots(AppModel& model, const Workspace& workspace, const fs::path& folder) {
    // Every awaited call takes named values: g++ 12 destroys a temporary inside a co_await expression twice.
    // A refused command shows in the banner alone; the walk goes on.
    auto& localizer = Localizer::shared();
    auto& desktop = DesktopServices::shared();
    auto& theme = Theme::shared();
    SettingsStore defaults;
    // Returns a builder for a View. Tab and height are captured by value because this lambda's
    // parameters are gone by the time render calls the builder; the model and the shared services
    // outlive it. The tall pictures pass their own height, such as 2100, to the window as well.
    const auto settingsView = [&](SettingsTab tab, std::optional<double> height) {
        return [&model, &localizer, &desktop, tab, height]() -> QWidget* {
            auto* window = new SettingsWindow(model, localizer, desktop, height);
            window->select(tab);
            return window;
        };
    };
    // Left empty on purpose: a window shot without a task shows the composer.
    const std::optional<UUID> composer;

    // The tray panel, settings, onboarding and the combine sheet, each alone.
    const std::vector<View> panels = {
        {"a-menu-bar", {340, 430}, [&] { return new MenuBarPanel(model, {}); }},
        {"b-settings", {600, 580}, settingsView(SettingsTab::general, std::nullopt)},
    };
    co_await draw(model, folder, panels);
    // Set before the draw, since the same Agents tab is pictured once in simple and once in pro
    // mode.
    model.setMode(ViewMode::simple);
    const std::vector<View> agents = {
        {"b2-settings-agents", {600, 2100}, settingsView(SettingsTab::agents, 2100)}};
    co_await draw(model, folder, agents);
    model.setMode(ViewMode::pro);
    const std::vector<View> pro = {
        {"b3-settings-agents-pro", {600, 2700}, settingsView(SettingsTab::agents, 2700)},
        {"c-onboarding", {860, 540}, [&] { return page(new OnboardingPage(model)); }},
        {"d-combine", {480, 300}, [&] { return new CombineSheet(model); }},
    };
    co_await draw(model, folder, pro);

    // Phone access in the engine inside the app, its pairing window, and a phone asking that only the
    // app's copy of the status knows of.
    CommandOp phoneOn{CommandOp::setRemoteAccess{true}};
    co_await model.perform(std::move(phoneOn));
    // Brings the model's copy of the remote status up to date after the command, before the pane
    // is built from it.
    co_await model.loadRemote();
    const std::vector<View> phone = {{"p1-phone-settings", {600, 700}, [&] {
                                          return page(new PhoneSettingsPane(model, localizer, desktop));
                                      }}};
    co_await draw(model, folder, phone);
    CommandOp pair{CommandOp::beginPairing{}};
    co_await model.perform(std::move(pair));
    // Needed again after pairing has begun: stageRequest finds no pairing window in an older copy
    // and would return false, leaving out the request picture.
    co_await model.loadRemote();
    const auto sheet = [&]() -> QWidget* { return new PairingSheet(model, localizer, desktop); };
    const std::vector<View> code = {{"p2-pairing-code", {580, 240}, sheet}};
    co_await draw(model, folder, code);
    if (stageRequest(model)) {
        const std::vector<View> request = {{"p3-pairing-request", {580, 240}, sheet}};
        co_await draw(model, folder, request);
    }
    CommandOp phoneOff{CommandOp::setRemoteAccess{false}};
    // Phone access was switched on for these pictures alone, so it goes off before the walk
    // continues.
    co_await model.perform(std::move(phoneOff));

    // Window shots follow the app's own appearance, unlike draw, so it is switched around them and
    // set back to dark afterwards.
    theme.setAppearance(Appearance::light);
    const std::vector<Window> light = {
        {"8-light-simple-approval", ViewMode::simple, workspace.tidyTask, false},
        {"9-light-pro-review", ViewMode::pro, workspace.exportTask, true},
    };
    co_await take(model, folder, light);
    theme.setAppearance(Appearance::dark);

    // The release notes run out of their spending limit and the fallback agent finishes them.
    CommandOp fallback{CommandOp::updateSettings{takeOverSettings(workspace.settings)}};
    // Done before the task is created, so that the fallback agent is already in the settings when
    // the limit is reached.
    co_await model.perform(std::move(fallback));
    auto notes = demoTask(workspace.project, "Draft the release notes", releaseNotesScript());
    // Model and budget go together with the script: it spends 2 against a limit of 2.0.
    notes.model = paidModel;
    notes.budget = 2.0;
    CommandOp createNotes{CommandOp::createTask{std::move(notes)}};
    const auto released = co_await created(model, std::move(createNotes));
    // The order of the two tests matters: the id is dereferenced and looked up with `at` only once
    // stands has found the task ready for review. The handoff then tells a takeover from an
    // ordinary finish.
    std::function<bool()> tookOver = [&] {
        return stands(model, released, TaskState::reviewReady) &&
               model.tasks->at(*released).handoff.has_value();
    };
    // After 20 s the pictures are taken whatever the task's state.
    co_await wait(model, 20, tookOver);
    const std::vector<Window> takeOver = {
        {"f1-simple-took-over", ViewMode::simple, released, false},
        {"f2-pro-took-over", ViewMode::pro, released, true, InspectorTab::details},
        {"f3-expert-took-over", ViewMode::expert, released, true},
    };
    co_await take(model, folder, takeOver);

    // R-Odez on its paid model: the composer offers a spending limit.
    CommandOp spending{CommandOp::updateSettings{spendingSettings(workspace.settings)}};
    // Built from the workspace's settings, not from the last update, so the fallback agent set for
    // the takeover is gone again.
    co_await model.perform(std::move(spending));
    model.draftAgent.set(AgentKind::gcode);
    const std::vector<Window> spend = {
        {"7d-pro-new-task-spend", ViewMode::pro, composer, false},
        {"e5-expert-new-task-spend", ViewMode::expert, composer, true},
    };
    co_await take(model, folder, spend);
    model.setMode(ViewMode::simple);
    const std::vector<View> usage = {
        {"b4-settings-usage", {600, 2100}, settingsView(SettingsTab::agents, 2100)}};
    // Drawn while the spending settings still apply; they are restored right after.
    co_await draw(model, folder, usage);

    model.draftAgent.set(std::nullopt);
    CommandOp restored{CommandOp::updateSettings{workspace.settings}};
    co_await model.perform(std::move(restored));
    model.draftAgent.set(std::nullopt);
    model.draftProject.set(workspace.project);
    model.setMode(ViewMode::pro);
    const std::vector<View> setup = {
        {"m1-mine-setup", {760, 560}, [&] { return new MineSetupSheet(model, defaults); }}};
    co_await draw(model, folder, setup);

    // The demo group: mining, a progress report, the first miner, the user's review, done.
    CommandOp createGroup{CommandOp::createGroup{demoGroup(workspace.project)}};
    // Empty when no group came of the command. The steps below cope with that: waitForGroup ends
    // at its first check, and the commands that dereference the id are skipped.
    const auto group = co_await created(model, std::move(createGroup));
    std::function<bool()> miningNow = [&] { return mining(model, group); };
    co_await waitForGroup(model, group, MinePhase::mining, miningNow);
    // The wait may have ended early or run out. This check also guards the dereference of `group`,
    // as it holds only for a group that exists.
    if (inPhase(model, group, MinePhase::mining)) {
        // Asks for a report now, as the group's own interval is 30 minutes and the walk would not
        // wait for it.
        CommandOp report{CommandOp::groupReport{*group}};
        co_await model.perform(std::move(report));
    }
    // Reports of other kinds do not count. Without a group this never holds, and the full 10 s
    // pass.
    std::function<bool()> reported = [&] {
        const auto* found = groupOf(model, group);
        return found && std::ranges::any_of(found->reports, [](const MineReport& report) {
                   return report.kind == MineReport::Kind::progress;
               });
    };
    co_await wait(model, 10, reported);
    const std::vector<GroupWindow> working = {
        {"m2-mine-mining-pro", ViewMode::pro, false, std::nullopt},
        {"m3-mine-mining-simple", ViewMode::simple, false, std::nullopt},
    };
    co_await take(model, folder, group, working);
    // The first miner's task is read here, when the list is built, so this must come after the
    // group has had time to start its miners.
    const std::vector<GroupWindow> member = {
        {"m4-mine-member", ViewMode::pro, false, firstMinersTask(model, group)}};
    co_await take(model, folder, group, member);

    std::function<bool()> review = [&] { return inPhase(model, group, MinePhase::userReview); };
    // Lasts at most 600 s on the model's clock, and ends sooner if the group pauses.
    co_await waitForGroup(model, group, MinePhase::userReview, review);
    const std::vector<GroupWindow> reviewing = {
        {"m5-mine-review-simple", ViewMode::simple, false, std::nullopt},
        {"m6-mine-review-pro", ViewMode::pro, true, std::nullopt},
        {"m7-mine-review-expert", ViewMode::expert, true, std::nullopt},
    };
    co_await take(model, folder, group, reviewing);
    theme.setAppearance(Appearance::light);
    const std::vector<GroupWindow> lightReview = {
        {"m8-light-mine-review", ViewMode::pro, false, std::nullopt}};
    co_await take(model, folder, group, lightReview);
    theme.setAppearance(Appearance::dark);

    // The decision is sent only if the review was really reached; a paused or late group is
    // pictured as it stands.
    if (inPhase(model, group, MinePhase::userReview)) {
        CommandOp pass{CommandOp::groupDecide{*group, true, "", false}};
        co_await model.perform(std::move(pass));
    }
    std::function<bool()> done = [&] { return inPhase(model, group, MinePhase::done); };
    // Ends as well if the group pauses or disappears, so the last group picture may show another
    // phase than done.
    co_await waitForGroup(model, group, MinePhase::done, done);
    const std::vector<GroupWindow> finished = {{"m9-mine-done", ViewMode::pro, false, std::nullopt}};
    co_await take(model, folder, group, finished);

    // The demo agent asks to reach the package host; nobody answers, and nothing goes over the network.
    CommandOp createMarkdown{
        CommandOp::createTask{demoTask(workspace.project, "Add Markdown export", markdownScript())}};
    const auto markdown = co_await created(model, std::move(createMarkdown));
    std::function<bool()> asks = [&] { return stands(model, markdown, TaskState::waitingApproval); };
    // Waits for the question, not for an answer; the task is still waiting while all three
    // pictures are taken.
    co_await wait(model, 20, asks);
    const std::vector<Window> connect = {
        {"g1-pro-connect", ViewMode::pro, markdown, false},
        {"g2-simple-connect", ViewMode::simple, markdown, false},
    };
    co_await take(model, folder, connect);
    theme.setAppearance(Appearance::light);
    const std::vector<Window> lightConnect = {{"g3-light-pro-connect", ViewMode::pro, markdown, false}};
    co_await take(model, folder, lightConnect);
}

} // namespace fb::Demo
