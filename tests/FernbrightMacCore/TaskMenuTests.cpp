/*
 * Checks the task's context menu: which items it offers, in what order, and what performing them
 * does. taskMenu builds a list of items from the model, the task and the installed editors, and
 * the tests read it as plain labels or pass its items to perform. From there the effects split
 * three ways: commands land in the harness, file, terminal and clipboard helpers in
 * RecordingDesktop, and rename and delete only set properties on the model. Comparing whole lists
 * pins the order as well as the content.
 */
#include "ViewModelFixture.hpp"

#include "FernbrightMac/Core/TaskMenu.hpp"

namespace fb::testing_app {
namespace {

// The menu keeps this order, both in its labels and in the open calls recorded further down.
const std::vector<Editor> twoEditors{{"VS Code", "/usr/bin/code"}, {"Zed", "/usr/bin/zed"}};

std::vector<std::string> labels(const std::vector<TaskMenuItem>& items) {
    std::vector<std::string> out;
    // Dividers become a dash, so the expected lists pin where the groups break and not only which
    // items there are.
    for (const auto& item : items)
        out.push_back(item.action == TaskMenuItem::Action::divider ? "—"
                                                                   : Localizer::shared().tr(item.label));
    return out;
}

TaskRecord withWorktree(TaskRecord task) {
    task.worktree = "/work/tree";
    task.branch = "fern/fix-login";
    task.turns = 2;
    return task;
}

TEST(TaskMenu, ItemsByStateWorktreeAndFlags) {
    // These helpers take the record by value and hand back the changed copy, so they can be
    // nested, as in the integration case, without one case affecting another.
    auto handedOff = [](TaskRecord t) {
        t.handoff = Handoff{};
        t.handoff->from = AgentKind::claude;
        return t;
    };
    auto flagged = [](TaskRecord t) {
        t.pinned = true;
        t.archived = true;
        return t;
    };
    auto integration = [](TaskRecord t) {
        t.kind = TaskKind::integration;
        return t;
    };
    // The branch name stays set, so the case that uses this shows that Copy Branch Name, like
    // Resume and the other worktree items, depends on the worktree.
    auto bare = [](TaskRecord t) {
        t.worktree.clear();
        return t;
    };
    using V = std::vector<std::string>;
    // The block brings its own closing divider, so join can place it directly before the Pin
    // group.
    const V tools{"Show Worktree in File Manager",
                  "Open Worktree in Terminal",
                  "Open in VS Code",
                  "Open in Zed",
                  "Copy Branch Name",
                  "—"};
    auto join = [](std::initializer_list<V> parts) {
        V all;
        for (const auto& p : parts)
            all.insert(all.end(), p.begin(), p.end());
        return all;
    };
    struct Case {
        const char* name;
        TaskRecord task;
        V expected;
    };
    // Archive and Delete are missing while a task is running, finalizing or stopping, but a queued
    // task has both. A handoff adds Switch Back for the stopped task, not for the stopping one.
    // The integration task has a handoff and a worktree too, yet keeps Resume and loses both Retry
    // and Switch Back.
    const Case cases[] = {
        {"running with two editors", withWorktree(task(1, TaskState::running)),
         join({{"Stop", "—"}, tools, {"Pin", "Rename…"}})},
        {"queued, never run",
         task(1, TaskState::queued),
         {"Stop", "—", "Pin", "Rename…", "Archive", "Delete…"}},
        {"stopped with a hand-off", handedOff(withWorktree(task(1, TaskState::stopped))),
         join({{"Resume", "Retry in a Fresh Worktree", "Switch Back to Claude Code", "—"},
               tools,
               {"Pin", "Rename…", "Archive", "Delete…"}})},
        {"stopped without a worktree",
         bare(withWorktree(task(1, TaskState::stopped))),
         {"Retry in a Fresh Worktree", "—", "Pin", "Rename…", "Archive", "Delete…"}},
        {"finalizing", withWorktree(task(1, TaskState::finalizing)),
         join({{"—"}, tools, {"Pin", "Rename…"}})},
        {"stopping with a hand-off",
         handedOff(task(1, TaskState::stopping)),
         {"Stop", "—", "Pin", "Rename…"}},
        {"pinned and archived",
         flagged(task(1, TaskState::cancelled)),
         {"—", "Unpin", "Rename…", "Unarchive", "Delete…"}},
        {"integration never retries", integration(handedOff(withWorktree(task(1, TaskState::failed)))),
         join({{"Resume", "—"}, tools, {"Pin", "Rename…", "Archive", "Delete…"}})},
    };
    ScreenHarness h;
    for (const auto& c : cases)
        EXPECT_EQ(labels(taskMenu(h.model, c.task, twoEditors)), c.expected) << c.name;
}

TEST(TaskMenu, RunChecksAgainNeedsTheProjectsStoredCheckCommand) {
    struct Case {
        TaskState state;
        std::optional<std::string> command;
        bool offered;
    };
    // A command of a single space counts as stored, because the check is for an empty string and
    // not for a blank one. An empty command and a missing project both leave the item out, and so
    // does a failed task that has a command.
    const Case cases[] = {
        {TaskState::reviewReady, "make test", true},
        {TaskState::accepted, "make test", true},
        {TaskState::accepted, " ", true},
        {TaskState::accepted, "", false},
        {TaskState::accepted, std::nullopt, false},
        {TaskState::failed, "make test", false},
    };
    for (const auto& c : cases) {
        // A new harness for each case keeps a project set by an earlier row from reaching the row
        // that has none.
        ScreenHarness h;
        if (c.command) h.model.projects.set({project(200, "web", *c.command)});
        auto items = labels(taskMenu(h.model, task(1, c.state), {}));
        EXPECT_EQ(std::count(items.begin(), items.end(), "Run Checks Again"), c.offered ? 1 : 0)
            << rawValue(c.state) << " " << c.command.value_or("no project");
    }
}

TEST(TaskMenu, ActionsSendTheirCommandsAndOpenTheirHelpers) {
    ScreenHarness h;
    RecordingDesktop desktop;
    auto t = withWorktree(task(1, TaskState::stopped));
    // The flag items send the opposite of the current value, so a pinned task sends false for the
    // pin, and one that is not archived sends true for the archive.
    t.pinned = true;
    // Dividers are performed as well and must leave no trace in either list. Rename and remove
    // open a dialog instead of acting, so the next test covers them.
    for (const auto& item : taskMenu(h.model, t, twoEditors))
        if (item.action != TaskMenuItem::Action::rename && item.action != TaskMenuItem::Action::remove)
            perform(item, t, h.model, desktop);
    EXPECT_EQ(desktop.calls,
              (std::vector<std::string>{"show /work/tree", "terminal /work/tree",
                                        "open /work/tree with /usr/bin/code",
                                        "open /work/tree with /usr/bin/zed", "copy fern/fix-login"}));
    EXPECT_EQ(h.sent(), (std::vector<CommandOp>{
                            CommandOp{CommandOp::resume{t.id}},
                            CommandOp{CommandOp::retry{t.id}},
                            CommandOp{CommandOp::flag{t.id, false, std::nullopt, std::nullopt}},
                            CommandOp{CommandOp::flag{t.id, std::nullopt, true, std::nullopt}},
                        }));
}

TEST(TaskMenu, RenameFillsTheTitleBeforeNamingTheTaskAndDeleteOnlyAsks) {
    ScreenHarness h;
    RecordingDesktop desktop;
    auto t = task(1, TaskState::stopped);
    t.title = "Fix the login form";
    // The property numbers are kept in the order they are reported. The title has to be in place
    // before renaming is set, or a dialog opening on that change would start with an old text.
    std::vector<int> told;
    auto observing = h.model.observe([&](int p) { told.push_back(p); });
    for (const auto& item : taskMenu(h.model, t, {}))
        if (item.action == TaskMenuItem::Action::rename || item.action == TaskMenuItem::Action::remove)
            perform(item, t, h.model, desktop);
    EXPECT_EQ(told, (std::vector<int>{AppModel::pRenameText, AppModel::pRenaming, AppModel::pDeleting}));
    EXPECT_EQ(h.model.renameText(), "Fix the login form");
    EXPECT_EQ(h.model.renaming(), t);
    EXPECT_EQ(h.model.deleting(), t);
    // Asking is as far as the menu goes: neither renaming nor deleting has sent a command at this
    // point.
    EXPECT_TRUE(h.sent().empty());
}

} // namespace
} // namespace fb::testing_app
