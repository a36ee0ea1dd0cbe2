/*
 * Checks the rows of chips that actionBar builds for a task and what perform does when one of them
 * is pressed. The first test turns whole rows into text and compares them state by state, so
 * titles, order and enabled flags are checked together. The middle tests reach single chips by
 * position to show what switches each one on or off. The last finds chips by their action and
 * follows them to the commands sent, the desktop calls recorded and the dialogs opened in the
 * model.
 */
#include "ViewModelFixture.hpp"

#include "FernbrightMac/Core/ActionRows.hpp"

namespace fb::testing_app {
namespace {

/// Each chip as "title" or "title (off)", row by row.
std::vector<std::vector<std::string>> chipTable(const std::vector<ActionRow>& rows) {
    std::vector<std::vector<std::string>> table;
    for (const auto& row : rows) {
        // The row's title takes the first cell, so a renamed, missing or moved row fails the
        // comparison as well as a wrong chip.
        std::vector<std::string> line{row.title + ":"};
        for (const auto& chip : row.chips)
            line.push_back(chip.enabled ? chip.title : chip.title + " (off)");
        table.push_back(std::move(line));
    }
    return table;
}

// A task with worktree, branch and turns all filled in, so a chip that is off is off because of
// the state or of something the test itself changed.
TaskRecord worked(int n, TaskState state) {
    auto t = task(n, state);
    t.worktree = "/work/tree";
    t.branch = "fern/fix";
    t.turns = 2;
    return t;
}

// One editor gives one extra chip in the Open row, titled with the name; the path shows up later
// in the recorded desktop call.
const std::vector<Editor> zed{{"Zed", "/usr/bin/zed"}};

TEST(ActionBar, ChipsAndTheirDisabledTableByState) {
    ScreenHarness h;
    // Run Checks needs the task's project to be in the model with a command; without this the
    // accepted case would show the chip as off.
    h.model.projects.set({project(200, "app", "make test")});
    using T = std::vector<std::vector<std::string>>;
    struct Case {
        const char* name;
        TaskRecord task;
        T expected;
    };
    // Everything in the Open row except Copy ID depends on the worktree or the branch, so clearing
    // both leaves that one chip enabled.
    auto bare = worked(3, TaskState::queued);
    bare.worktree.clear();
    bare.branch.clear();
    bare.turns = 0;
    // Both flags are set to show the titles turning into Unpin and Unarchive while the chips stay
    // enabled.
    auto pinned = worked(4, TaskState::stopped);
    pinned.pinned = true;
    pinned.archived = true;
    const std::vector<Case> cases{
        {"waitingApproval",
         worked(1, TaskState::waitingApproval),
         {{"Run:", "Stop", "Resume (off)", "Retry Fresh (off)", "Run Checks (off)", "Accept (off)"},
          {"Open:", "File Manager", "Terminal", "Zed", "Copy Branch", "Copy Path", "Copy ID"},
          {"Manage:", "Pin", "Rename", "Archive (off)", "Delete (off)"}}},
        {"stopping",
         worked(2, TaskState::stopping),
         {{"Run:", "Force Stop", "Resume (off)", "Retry Fresh (off)", "Run Checks (off)", "Accept (off)"},
          {"Open:", "File Manager", "Terminal", "Zed", "Copy Branch", "Copy Path", "Copy ID"},
          {"Manage:", "Pin", "Rename", "Archive (off)", "Delete (off)"}}},
        {"accepted",
         worked(5, TaskState::accepted),
         {{"Run:", "Stop (off)", "Resume (off)", "Retry Fresh", "Run Checks", "Accept (off)"},
          {"Open:", "File Manager", "Terminal", "Zed", "Copy Branch", "Copy Path", "Copy ID"},
          {"Manage:", "Pin", "Rename", "Archive", "Delete"}}},
        {"queued without worktree, branch or turns",
         bare,
         {{"Run:", "Stop", "Resume (off)", "Retry Fresh (off)", "Run Checks (off)", "Accept (off)"},
          {"Open:", "File Manager (off)", "Terminal (off)", "Zed (off)", "Copy Branch (off)",
           "Copy Path (off)", "Copy ID"},
          {"Manage:", "Pin", "Rename", "Archive", "Delete"}}},
        {"pinned and archived",
         pinned,
         {{"Run:", "Stop (off)", "Resume", "Retry Fresh", "Run Checks (off)", "Accept (off)"},
          {"Open:", "File Manager", "Terminal", "Zed", "Copy Branch", "Copy Path", "Copy ID"},
          {"Manage:", "Unpin", "Rename", "Unarchive", "Delete"}}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(chipTable(actionBar(h.model, c.task, zed, h.localizer)), c.expected) << c.name;
}

TEST(ActionBar, ChecksNeedAProjectWithACommandAndRetryNeedsAnAgentTaskWithTurns) {
    ScreenHarness h;
    auto review = worked(1, TaskState::reviewReady);
    // Index 3 is Run Checks only while the task has no handoff, because the Back to chip would
    // take that place. The chip is returned by value, so it outlives the temporary rows.
    auto checks = [&](const TaskRecord& t) { return actionBar(h.model, t, {}, h.localizer)[0].chips[3]; };
    EXPECT_FALSE(checks(review).enabled) << "the project is not in the model";
    h.model.projects.set({project(200, "app", "")});
    EXPECT_FALSE(checks(review).enabled) << "the project has no check command";
    h.model.projects.set({project(200, "app", "make test")});
    EXPECT_TRUE(checks(review).enabled);
    EXPECT_TRUE(actionBar(h.model, review, {}, h.localizer)[0].chips[4].enabled) << "Accept";

    // This task keeps its two turns, so a lack of turns can't be what disables Retry Fresh, the
    // chip at index 2.
    auto integration = worked(2, TaskState::failed);
    integration.kind = TaskKind::integration;
    EXPECT_FALSE(actionBar(h.model, integration, {}, h.localizer)[0].chips[2].enabled);
    auto noTurns = worked(3, TaskState::failed);
    noTurns.turns = 0;
    EXPECT_FALSE(actionBar(h.model, noTurns, {}, h.localizer)[0].chips[2].enabled);
    EXPECT_EQ(actionBar(h.model, noTurns, {}, h.localizer)[1].chips.size(), 5u) << "no editor chip";
}

TEST(ActionBar, BackToChipSitsBeforeRunChecksWithItsHelp) {
    ScreenHarness h;
    auto t = worked(1, TaskState::stopped);
    t.agent = AgentKind::codex;
    // The optional must hold a value before its from field is written. The chip names that earlier
    // agent, not codex, which has the task now.
    t.handoff = Handoff{};
    t.handoff->from = AgentKind::claude;
    auto run = actionBar(h.model, t, {}, h.localizer)[0].chips;
    // The usual five chips plus Back to. It is an ASSERT because the lines below index into the
    // row.
    ASSERT_EQ(run.size(), 6u);
    EXPECT_EQ(run[3].title, "Back to Claude Code");
    EXPECT_TRUE(run[3].enabled);
    EXPECT_EQ(run[3].help, "Give the task back to Claude Code, in the same worktree. A budget that was used "
                           "up is granted once more.");
    // A starting task still has the chip in the same place, only disabled.
    t.state = TaskState::starting;
    EXPECT_FALSE(actionBar(h.model, t, {}, h.localizer)[0].chips[3].enabled);
}

TEST(ActionBar, ChipsSendTheirCommandsOrHandTheDesktopTheirText) {
    ScreenHarness h;
    RecordingDesktop desktop;
    // Stopping makes the stop chip read Force Stop, and the pinned flag below makes the pin chip
    // send false.
    auto t = worked(1, TaskState::stopping);
    t.pinned = true;
    t.title = "Stored title";
    h.put({t});
    auto rows = actionBar(h.model, t, zed, h.localizer);
    // Looks through all rows, so the test doesn't depend on positions. If nothing matches, the
    // failure is recorded and a default chip is returned so that the test can go on.
    auto chip = [&](ActionChip::Action action) {
        for (const auto& row : rows)
            for (const auto& c : row.chips)
                if (c.action == action) return c;
        ADD_FAILURE() << "no chip";
        return ActionChip{};
    };
    using enum ActionChip::Action;
    perform(chip(stop), t, h.model, desktop);
    perform(chip(pin), t, h.model, desktop);
    auto sent = h.sent();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0], CommandOp{CommandOp::stop{t.id}}) << "Force Stop sends stop again";
    EXPECT_EQ(sent[1], (CommandOp{CommandOp::flag{t.id, false, std::nullopt, std::nullopt}}));

    // The order matters, since the recorded calls are compared as one list in sequence.
    for (auto action : {showFolder, terminal, editor, copyBranch, copyPath, copyID})
        perform(chip(action), t, h.model, desktop);
    EXPECT_EQ(desktop.calls, (std::vector<std::string>{"show /work/tree", "terminal /work/tree",
                                                       "open /work/tree with /usr/bin/zed", "copy fern/fix",
                                                       "copy /work/tree", "copy " + t.id.string()}));
    EXPECT_EQ(t.id.string(), "00000000-0000-4000-0000-000000000001");

    perform(chip(rename), t, h.model, desktop);
    EXPECT_EQ(h.model.renameText(), "Stored title");
    EXPECT_EQ(h.model.renaming(), t);
    perform(chip(remove), t, h.model, desktop);
    EXPECT_EQ(h.model.deleting(), t);
    // The count is still the two from stop and pin, so the six desktop chips sent no command
    // either.
    EXPECT_EQ(h.sent().size(), 2u) << "rename and delete only open their dialogs";
}

} // namespace
} // namespace fb::testing_app
