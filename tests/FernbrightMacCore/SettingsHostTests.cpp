/*
 * Checks the row that says where tasks run, the question asked before the background service is
 * turned off, the two text fields and the engine's details. Typing changes only the pane's draft;
 * Return, leaving the pane or choosing a folder sends it, and the view is read after the engine's
 * answer has come back. Tests of the row alone work on a model without a pane.
 */
#include "SettingsFixture.hpp"

#include "FernbrightMac/Core/SettingsHost.hpp"

// The Host pane: where tasks run, the worktree folder and branch prefix, and the engine's details.

namespace fb::testing_app {
namespace {

// Subscribes before the pane appears, so no settings change after the first fill is missed. view()
// settles first, which means the texts it returns are the engine's kept values, not the typed
// ones; tests that look at unsent typing must not go through a commit.
struct HostPaneHarness : SettingsHarness {
    HostTabSettings pane{model};
    Subscription following;
    HostPaneHarness() {
        following = model.observe([this](int property) {
            if (property == AppModel::pSettings) pane.draft.follow();
        });
        pane.draft.appear();
    }
    /// After the commands sent so far have been answered.
    HostView view() {
        settle();
        return pane.view("/home/ann", localizer);
    }
};

// Each case makes its own model. A launch option that puts the engine in the app leaves no button,
// while a stored preference for the app still offers the service. Of the service links, only ready
// counts as on: connecting and failed both read as off and offer to enable it.
TEST(HostTabSettings, WhereTasksRun) {
    using Action = ServiceAction;
    struct Case {
        const char* name;
        bool embeddedOption, preferEmbedded;
        std::optional<Link> link;
        std::string symbol, text;
        std::optional<Action> action;
    };
    const std::string inside = "Inside this app. Tasks stop when you quit Fern Bright.";
    const Case cases[] = {
        {"in the app, may use the service", false, true, std::nullopt, "macwindow", inside,
         Action::useService},
        {"in the app, may not", true, false, std::nullopt, "macwindow", inside, std::nullopt},
        {"service ready", false, false, Link{Link::ready{}}, "server.rack",
         "Background service is on. Tasks keep running when the window is closed.", Action::disableService},
        {"service connecting", false, false, Link{Link::connecting{}}, "server.rack",
         "Background service is off.", Action::enableService},
        {"service failed", false, false, Link{Link::failed{"x"}}, "server.rack", "Background service is off.",
         Action::enableService},
    };
    for (const auto& c : cases) {
        AppHarness h;
        // Stored before the model is made and connected, so that the preference is in place for
        // both steps.
        if (c.preferEmbedded) h.defaults.setString("preferEmbedded", "true");
        auto& model = h.make(c.embeddedOption ? AppHarness::embedded() : LaunchOptions{});
        h.host->answer = [](const Request&) { return syncResponse(reply()); };
        h.await(model.connect());
        // Set after connecting, so it replaces the link that connecting left behind. The cases
        // without a link keep that one.
        if (c.link) model.link.set(*c.link);
        auto row = whereTasksRun(model, h.localizer);
        EXPECT_EQ(row.symbol, c.symbol) << c.name;
        EXPECT_EQ(row.text, c.text) << c.name;
        EXPECT_EQ(row.button ? std::optional(row.button->action) : std::nullopt, c.action) << c.name;
    }
}

// Running, waiting for approval and verifying count as running tasks; queued, ready for review and
// stopped do not. The last case has four tasks and asks about 3, since the queued one is left out.
// With none to stop, the button carries no question.
TEST(HostTabSettings, TurningOffWhileTasksRunAsksAsQuittingDoes) {
    struct Case {
        std::vector<TaskState> states;
        std::optional<RemovalView> ask;
    };
    const std::string informative =
        "Turning the background service off stops its agents. Their worktrees are "
        "kept and the tasks can be resumed.";
    const Case cases[] = {
        {{}, std::nullopt},
        {{TaskState::queued, TaskState::reviewReady, TaskState::stopped}, std::nullopt},
        {{TaskState::running},
         RemovalView{"Stop 1 running task and turn off the background service?", informative,
                     "Stop and Turn Off", "Cancel"}},
        {{TaskState::running, TaskState::waitingApproval, TaskState::verifying, TaskState::queued},
         RemovalView{"Stop 3 running tasks and turn off the background service?", informative,
                     "Stop and Turn Off", "Cancel"}},
    };
    for (const auto& c : cases) {
        SettingsHarness h;
        for (std::size_t i = 0; i < c.states.size(); ++i)
            h.tasks.push_back(task(int(i) + 1, c.states[i]));
        h.await(h.model.poll());
        auto row = whereTasksRun(h.model, h.localizer);
        // Stops here if there is no button, because the next lines read through it.
        ASSERT_TRUE(row.button);
        EXPECT_EQ(row.button->action, ServiceAction::disableService);
        EXPECT_EQ(row.button->ask, c.ask) << c.states.size();
    }
    SettingsHarness h;
    h.tasks = {task(1, TaskState::running)};
    h.await(h.model.poll());
    h.localizer.setLanguage(AppLanguage::japanese);
    EXPECT_EQ(whereTasksRun(h.model, h.localizer).button->ask->title,
              "実行中のタスク 1 件を停止してバックグラウンドサービスをオフにしますか？");
}

TEST(HostTabSettings, FieldsSendOnReturnAChosenFolderOrLeaving) {
    HostPaneHarness h;
    h.pane.setFolder("/srv/trees");
    EXPECT_TRUE(h.updates().empty()) << "typing sends nothing";
    // Leaving commits the draft just as Return does, so a typed path is not lost when the pane
    // closes.
    h.pane.disappear();
    h.settle();
    EXPECT_EQ(h.model.settings().worktreeRoot, "/srv/trees") << "leaving sends without Return";

    h.pane.setFolder("");
    h.pane.submit();
    // The count runs from the updates() call before the pane was left: one command for
    // "/srv/trees" on leaving, and one for the empty folder on Return.
    EXPECT_EQ(h.updates().size(), 2u);
    EXPECT_EQ(h.view().folder.text, "~/.fernbright/worktrees") << "the engine's default comes back";

    h.pane.setFolder("/half");
    // Starts from what the engine has stored, so only the agent limit differs. The folder is the
    // same as before, and the typed "/half" still goes, because the draft is replaced whole.
    HostSettings other = h.stored;
    other.maxActive = 3;
    h.elsewhere(other);
    EXPECT_EQ(h.view().folder.text, "~/.fernbright/worktrees") << "a change elsewhere drops the typing";

    h.folderChooser.chosen = std::nullopt;
    h.pane.chooseFolder(h.folderChooser, h.localizer);
    EXPECT_TRUE(h.updates().empty()) << "cancelled";
    h.folderChooser.chosen = "/srv/other";
    // A chosen folder is sent at once, without submit().
    h.pane.chooseFolder(h.folderChooser, h.localizer);
    EXPECT_EQ(h.updates().size(), 1u);
    EXPECT_EQ(h.view().folder.text, "/srv/other");

    struct Case {
        const char* typed;
        const char* kept;
    };
    // Refused are a leading "-" or "/", "..", "//", a space inside and a letter outside ASCII;
    // each of them ends as "fern/". Blanks around a valid prefix are trimmed instead, so "  team/"
    // with a tab after it is kept as "team/".
    const Case prefixes[] = {
        {"-x/", "fern/"},  {"/x", "fern/"},     {"a..b/", "fern/"},     {"a//b", "fern/"},
        {"a b/", "fern/"}, {"tâche/", "fern/"}, {"  team/\t", "team/"}, {"ab_c-1.2/", "ab_c-1.2/"},
    };
    for (const auto& c : prefixes) {
        h.pane.setBranchPrefix(c.typed);
        h.pane.submit();
        EXPECT_EQ(h.view().branchPrefix.text, c.kept) << c.typed;
    }
}

TEST(HostTabSettings, Details) {
    HostPaneHarness h;
    h.model.host.set(std::nullopt);
    // Reads the pane directly instead of through h.view(), which would settle first.
    EXPECT_FALSE(h.pane.view("/home/ann", h.localizer).details.has_value()) << "no host information yet";
    h.info.hostID = "0123456789abcdef";
    h.info.dataDirectory = "/home/ann/.local/share/Fern Bright/Host";
    ++h.version;
    h.await(h.model.poll());
    // The identifier is cut to its first 8 characters, 0123456789abcdef giving 01234567, and the
    // home folder becomes "~". Below, the five characters of "short" and a path outside the home
    // folder appear unchanged.
    EXPECT_EQ(h.view().details, (HostDetails{"1.2.1", "01234567", "~/.local/share/Fern Bright/Host"}));
    h.info.hostID = "short";
    h.info.dataDirectory = "/srv/data";
    ++h.version;
    h.await(h.model.poll());
    EXPECT_EQ(h.view().details, (HostDetails{"1.2.1", "short", "/srv/data"}));
    RecordingDesktop desktop;
    h.pane.openData(desktop);
    EXPECT_EQ(desktop.calls, (std::vector<std::string>{"show /srv/data"}));

    // Performing the action unregisters the service once and leaves the model's link waiting for a
    // service.
    h.pane.perform(ServiceAction::disableService);
    h.settle();
    EXPECT_EQ(h.services.count("unregister"), 1);
    EXPECT_TRUE(h.model.link().is<Link::needsService>());
}

} // namespace
} // namespace fb::testing_app
