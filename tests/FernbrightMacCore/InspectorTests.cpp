/*
 * Checks what the inspector shows for a task: its tabs and folds, the changed files, the check run
 * and the detail rows. Each test fills a harness model with a diff, projects or a log, then passes
 * it with a task record to a view function and compares the returned values. The views are
 * snapshots, so after a change to the model or the task a test has to ask for a new one. Several
 * take a flag that selects a second form of the same pane, with other wording, heights or rows.
 */
#include "ViewModelFixture.hpp"

#include "FernbrightMac/Core/ChangesPaneView.hpp"
#include "FernbrightMac/Core/ChecksPaneView.hpp"
#include "FernbrightMac/Core/DetailsPaneView.hpp"
#include "FernbrightMac/Core/Format.hpp"
#include "FernbrightMac/Core/InspectorTabs.hpp"
#include "FernbrightMac/Core/PatchLines.hpp"

namespace fb::testing_app {
namespace {

// Counts and patch are set independently and need not agree, which lets a test give large totals
// to a tiny patch.
FileDiff changed(std::string path, std::int64_t added, std::int64_t removed, std::string patch = "+a\n-b") {
    FileDiff file;
    file.path = std::move(path);
    file.status = "M";
    file.additions = added;
    file.deletions = removed;
    file.patch = std::move(patch);
    return file;
}

// The candidate is 16 characters long so that its shortening to 12 can be seen. The start at 100
// seconds is the base for the run time checked further down, and the run has no finish time until
// a test sets one.
Verification check(VerificationState state, std::optional<std::int32_t> exit = std::nullopt) {
    Verification run;
    run.state = state;
    run.command = "make test";
    run.exitCode = exit;
    run.candidate = "0123456789abcdef";
    run.startedAt = Date{100};
    run.tail = "tail of the log";
    return run;
}

TEST(Inspector, TabsByModeAndTheShownSectionKeepsTheModelsChoice) {
    using enum InspectorTab;
    EXPECT_EQ(inspectorTabs(ViewMode::simple), (std::vector{changes, checks}));
    EXPECT_EQ(inspectorTabs(ViewMode::pro), (std::vector{changes, checks, details}));
    // Simple mode has no Details tab, so that choice falls back to Changes. shownTab only maps the
    // choice to what can be shown; with the same choice, pro mode gives Details again.
    EXPECT_EQ(shownTab(ViewMode::simple, details), changes);
    EXPECT_EQ(shownTab(ViewMode::pro, details), details);
    EXPECT_EQ(shownTab(ViewMode::simple, checks), checks);
}

TEST(Inspector, EachTabsTitleAndSection) {
    ScreenHarness h;
    struct Case {
        InspectorTab tab;
        const char* title;
        InspectorSection section;
    };
    for (const auto& c : {Case{InspectorTab::changes, "Changes", InspectorSection::changes},
                          Case{InspectorTab::checks, "Checks", InspectorSection::checks},
                          Case{InspectorTab::details, "Details", InspectorSection::details}}) {
        EXPECT_EQ(h.localizer.tr(tabTitle(c.tab)), c.title);
        EXPECT_EQ(sectionOf(c.tab), c.section) << c.title;
    }
}

TEST(Inspector, NotesOfTheExpertFolds) {
    ScreenHarness h;
    auto t = task(1, TaskState::reviewReady);
    t.revision = 12;
    t.attempt = 3;
    EXPECT_EQ(checksNote(t, h.localizer), "Not run");
    struct Case {
        Verification run;
        const char* note;
    };
    // A failed run without an exit code reads as exit -1, so the note still has a number to show.
    // Passed and cancelled runs name no code in this short form.
    for (const auto& [run, note] : std::vector<Case>{{check(VerificationState::failed), "Failed (exit -1)"},
                                                     {check(VerificationState::failed, 2), "Failed (exit 2)"},
                                                     {check(VerificationState::cancelled), "Stopped"},
                                                     {check(VerificationState::timedOut), "Timed out"},
                                                     {check(VerificationState::passed, 0), "Passed"}}) {
        t.verification = run;
        EXPECT_EQ(checksNote(t, h.localizer), note);
    }

    // No reply yet and a reply without files give the same note, so the closed fold does not tell
    // loading from empty.
    EXPECT_EQ(changesNote(std::nullopt, h.localizer), "None");
    EXPECT_EQ(changesNote(DiffReply{}, h.localizer), "None");
    DiffReply one;
    one.files = {changed("a.txt", 2, 1)};
    EXPECT_EQ(changesNote(one, h.localizer), "1 file · +2 \u22121");
    DiffReply many;
    many.files = {changed("a", 12000, 4), changed("b", 345, 0)};
    // The figures are sums over the files: 12000 + 345 added and 4 + 0 removed. They are printed
    // without digit grouping, and the minus is the character U+2212, not a hyphen, so a plain "-"
    // here would not match.
    EXPECT_EQ(changesNote(many, h.localizer), "2 files · +12345 \u22124");

    h.model.diff.set(one);
    // The changes note comes from the diff in the model, the other notes from the task, so the
    // diff has to be set before the folds are built.
    auto folds = expertFolds(h.model, t, h.localizer);
    // The order of the folds is fixed: actions, details, checks, changes. The size is asserted
    // first because the lines after it index into the list.
    ASSERT_EQ(folds.size(), 4u);
    EXPECT_EQ(folds[0], (InspectorFold{InspectorSection::actions, "Actions", "Ready for review",
                                       "expertFoldClosed.actions"}));
    EXPECT_EQ(folds[1], (InspectorFold{InspectorSection::details, "Details", "r12 · attempt 3",
                                       "expertFoldClosed.details"}));
    EXPECT_EQ(folds[2].closedKey, "expertFoldClosed.checks");
    EXPECT_EQ(folds[3], (InspectorFold{InspectorSection::changes, "Changes", "1 file · +2 \u22121",
                                       "expertFoldClosed.changes"}));

    h.localizer.setLanguage(AppLanguage::japanese);
    // Folds hold finished strings, not keys to look up later, so a change of language shows only
    // in folds built after it.
    folds = expertFolds(h.model, t, h.localizer);
    EXPECT_NE(folds[0].note, "Ready for review") << "the status label is looked up";
    EXPECT_NE(folds[0].title, "Actions");
}

TEST(InspectorChanges, WhatThePaneShowsWithoutFiles) {
    ScreenHarness h;
    auto t = task(1, TaskState::running);
    h.model.diffLoading.set(true);
    auto view = changesView(h.model, t, false, 0, h.localizer);
    EXPECT_EQ(view.shows, ChangesPaneView::Shows::emptyState);
    EXPECT_EQ(view.title, "Loading changes");
    EXPECT_EQ(view.description, "Changes appear once the task has a worktree.");
    // The same situation in the other form of the pane: a sentence takes the place of the titled
    // empty state.
    EXPECT_EQ(changesView(h.model, t, true, 0, h.localizer).shows, ChangesPaneView::Shows::sentence);

    h.model.diff.set(DiffReply{});
    t.worktree = "/w";
    view = changesView(h.model, t, false, 0, h.localizer);
    // The loading flag was never cleared, yet the title no longer says loading: once the model
    // holds a reply, that reply decides.
    EXPECT_EQ(view.title, "No changes yet") << "a diff arrived, without files";
    EXPECT_EQ(view.description, "Nothing differs from where this task started.");

    DiffReply diff;
    diff.live = true;
    diff.files = {changed("a", 2, 1), changed("bin", 0, 0)};
    diff.files[1].binary = true;
    h.model.diff.set(diff);
    view = changesView(h.model, t, true, 0, h.localizer);
    EXPECT_EQ(view.shows, ChangesPaneView::Shows::files) << "a refresh in progress keeps the list";
    // The file count does not depend on how many rows were asked for; zero were asked for here and
    // the count is still 2.
    EXPECT_EQ(view.files, 2u);
    // The binary file counts as a file but adds nothing to the line totals, which come from the
    // first file alone. The empty fourth field is the note on mode changes, and the last one
    // follows from the diff being live.
    EXPECT_EQ(view.summary, (ChangesSummary{"2 files", "+2", "\u22121", "", "Live, not saved yet"}));

    // Changes of mode add no line, yet merging brings them: they are counted.
    for (auto& file : diff.files) {
        file.oldMode = "100755";
        file.newMode = "100644";
    }
    h.model.diff.set(diff);
    EXPECT_EQ(changesView(h.model, t, true, 0, h.localizer).summary.modes, "2 mode changes");
    // With its old and new mode equal the second file no longer counts, which leaves one and the
    // singular wording.
    diff.files[1].newMode = "100755";
    h.model.diff.set(diff);
    EXPECT_EQ(changesView(h.model, t, true, 0, h.localizer).summary.modes, "1 mode change");
}

TEST(InspectorChanges, RowsAreMadeForTheFilesAskedForOnly) {
    ScreenHarness h;
    auto t = task(1, TaskState::reviewReady);
    t.worktree = "/w";
    DiffReply diff;
    // Each file gets its own name and patch, so a row built from the wrong file would be noticed.
    for (int i = 0; i < 25; ++i)
        diff.files.push_back(changed("f" + std::to_string(i), 1, 1, "+line " + std::to_string(i)));
    diff.files[1].binary = true;
    h.model.diff.set(diff);
    auto view = changesView(h.model, t, false, 10, h.localizer);
    EXPECT_EQ(view.files, 25u);
    // Ten of 25 rows are built, because the caller says how many it will show. The file count
    // stays at 25, so the pane can tell that more remain.
    ASSERT_EQ(view.rows.size(), 10u);
    EXPECT_EQ(view.rows[0], changeRow(diff.files[0], h.localizer));
    EXPECT_EQ(view.rows[0].patch, "+line 0") << "a row carries the patch its box shows";
    EXPECT_EQ(view.rows[1].patch, "") << "a binary file has no patch to show";
    EXPECT_EQ(changesView(h.model, t, false, 40, h.localizer).rows.size(), 25u)
        << "no more than the diff holds";

    // An empty reply gives no rows although ten are asked for, so the requested number is an upper
    // bound, not a promise.
    h.model.diff.set(DiffReply{});
    EXPECT_TRUE(changesView(h.model, t, false, 10, h.localizer).rows.empty());
}

TEST(InspectorChanges, AFilesModeAndALinksTargetShowInItsRow) {
    ScreenHarness h;
    struct Case {
        std::string name, oldMode, newMode, patch, mode, sentence;
    };
    // Mode 120000 is a symbolic link in Git, and its patch text is the link's target. When the new
    // mode is a link, the row names the target from the added line and skips Git's "No newline"
    // remarks; otherwise it shows the change of mode. A new file has no old mode, so nothing is
    // reported as changed. The sentence appears only when the patch is empty.
    const std::vector<Case> cases{
        {"made not executable", "100755", "100644", "", "Mode 100755 \u2192 100644", "Only its mode changed"},
        {"made executable, and edited", "100644", "100755", "@@ -1 +1 @@\n-a\n+b",
         "Mode 100644 \u2192 100755", ""},
        {"a link's new target", "120000", "120000",
         "@@ -1 +1 @@\n-old\n\\ No newline at end of file\n+new/target\n\\ No newline at end of file",
         "Link to new/target", ""},
        {"a file made a link", "100644", "120000", "@@ -1 +1 @@\n-text\n+there", "Link to there", ""},
        {"a link made a file", "120000", "100644", "@@ -1 +1 @@\n-there\n+text", "Mode 120000 \u2192 100644",
         ""},
        {"the same mode", "100644", "100644", "", "", "No text changes"},
        {"a new file", "", "100755", "", "", "No text changes"},
    };
    for (const auto& c : cases) {
        auto file = changed("run.sh", 0, 0, c.patch);
        file.oldMode = c.oldMode;
        file.newMode = c.newMode;
        auto row = changeRow(file, h.localizer);
        EXPECT_EQ(row.mode, c.mode) << c.name;
        EXPECT_EQ(row.sentence, c.sentence) << c.name;
    }
}

TEST(InspectorChanges, FileRowsRenamesBinaryAndCutOffTexts) {
    ScreenHarness h;
    auto renamed = changed("src/b.txt", 1, 0);
    renamed.oldPath = "src/a.txt";
    renamed.status = "R";
    // This row is a snapshot of the plain rename. The checks on it further down still hold after
    // the record has been given other names.
    auto row = changeRow(renamed, h.localizer);
    EXPECT_EQ(row.path, "src/a.txt \u2192 src/b.txt");
    EXPECT_EQ(row.key, "src/b.txt");
    // Names show what they hold: an override would turn "evil\u202Etxt.exe" into "evilexe.txt".
    renamed.oldPath = "evil\u202Etxt.exe";
    renamed.path = "a\rb";
    // The override character is spelled out between brackets and the carriage return becomes a
    // visible symbol, in the old name as well as the new.
    EXPECT_EQ(changeRow(renamed, h.localizer).path, "evil\u27E6U+202E\u27E7txt.exe \u2192 a\u240Db");
    // The key keeps the raw path, because it has to identify the file rather than be read. A
    // cleaned key could be the same for two different files.
    EXPECT_EQ(changeRow(renamed, h.localizer).key, "a\rb");
    EXPECT_EQ(row.statusInk, Ink::secondary);
    EXPECT_EQ(row.body, ChangeRow::Body::patch);
    EXPECT_EQ(row.cutOff, "");

    struct Case {
        std::string status, patch;
        bool binary, truncated;
        Ink ink;
        ChangeRow::Body body;
        std::string sentence, cutOff;
        bool uncounted = false;
    };
    using enum ChangeRow::Body;
    // Binary comes first: that row has a patch and is cut off, and shows neither. For text, a
    // cut-off file with no patch is too large to show, while one with some patch shows that part
    // and a closing remark. An uncounted file has the same body as a too large one but a longer
    // sentence.
    const std::vector<Case> cases{
        {"A", "+x", true, true, Ink::added, binary, "Binary file", ""},
        {"D", "", false, false, Ink::removed, noText, "No text changes", ""},
        {"M", "", false, true, Ink::secondary, tooLarge,
         "Too large to show here. Open the worktree to see it.", ""},
        {"M", "+x", false, true, Ink::secondary, patch, "", "Cut off. Open the worktree for the rest."},
        {"M", "", false, true, Ink::secondary, tooLarge,
         "Git could not compare this file in time, or it is too large for Git to read, so its lines are not "
         "counted or shown. Open the worktree to see it.",
         "", true},
    };
    for (const auto& c : cases) {
        auto file = changed("f", 0, 0, c.patch);
        file.status = c.status;
        file.binary = c.binary;
        file.truncated = c.truncated;
        file.uncounted = c.uncounted;
        row = changeRow(file, h.localizer);
        // An uncounted file leaves the figure blank, since "+0" would claim that nothing was
        // added.
        EXPECT_EQ(row.additions, c.uncounted ? "" : "+0") << c.sentence;
        EXPECT_EQ(row.statusInk, c.ink) << c.sentence;
        EXPECT_EQ(row.body, c.body) << c.sentence;
        EXPECT_EQ(row.sentence, c.sentence);
        EXPECT_EQ(row.cutOff, c.cutOff);
    }
}

TEST(InspectorChanges, PatchHeightsInTheChangesPane) {
    // The heights fit 17 for each line plus 12: three lines make 63, and an empty patch takes the
    // room of one line, 29.
    EXPECT_EQ(patchHeight(patchLines("a\nb\nc").size(), changesPatchHeight), 63);
    EXPECT_EQ(patchHeight(patchLines("").size(), changesPatchHeight), 29);
    std::string long_;
    for (int i = 0; i < 3000; ++i)
        long_ += "+line\n";
    EXPECT_EQ(patchLines(long_).size(), 2500u);
    EXPECT_EQ(patchHeight(patchLines(long_).size(), changesPatchHeight), 420);
}

TEST(InspectorChecks, EmptyStatesByCheckCommandAndPlace) {
    ScreenHarness h;
    auto t = task(1, TaskState::reviewReady);
    // This has to come before the project is set: the model does not know the task's project yet,
    // and that reads the same as a project without a command.
    auto view = checksView(h.model, t, false, h.localizer);
    EXPECT_EQ(view.title, "No check command") << "a project the model lacks has no command";
    EXPECT_EQ(checksView(h.model, t, true, h.localizer).description,
              "No check command is set for this project.");
    h.model.projects.set({project(200, "app", "make test")});
    view = checksView(h.model, t, false, h.localizer);
    EXPECT_EQ(view.title, "Checks have not run");
    EXPECT_EQ(view.description, "They run after the agent finishes and its result is saved.");
    EXPECT_EQ(checksView(h.model, t, true, h.localizer).description,
              "Checks run after the agent finishes and its result is saved.");
}

TEST(InspectorChecks, RunFieldsLogAndItsReloadKey) {
    ScreenHarness h;
    auto t = task(1, TaskState::verifying);
    t.verification = check(VerificationState::running);
    auto view = checksView(h.model, t, true, h.localizer);
    // There is no "Took" row while the run has no finish time. "Ran on" is the candidate cut to 12
    // characters.
    EXPECT_EQ(view.fields, (std::vector<CheckField>{{"Result", "Running", false},
                                                    {"Command", "make test", true},
                                                    {"Ran on", "0123456789ab", true}}));
    // The model holds no full log yet, so the tail stored in the run stands in for it. Once the
    // log is set below, it replaces the tail.
    EXPECT_EQ(view.log, "tail of the log");
    EXPECT_EQ(view.logHeight, 220);
    EXPECT_FALSE(view.runAgain);
    // The key joins the task's id and the run's state, so it changes when the run moves from
    // running to failed.
    EXPECT_EQ(view.logKey, t.id.string() + "-running");

    t.state = TaskState::reviewReady;
    t.verification = check(VerificationState::failed, 2);
    t.verification->finishedAt = Date{101.5};
    h.model.checkLog.set("the whole log");
    view = checksView(h.model, t, false, h.localizer);
    EXPECT_EQ(view.fields[0].value, "Failed (exit 2)");
    // 101.5 minus 100 seconds is 1.5 seconds, passed to the formatter as 1500 milliseconds.
    EXPECT_EQ(view.fields.back(), (CheckField{"Took", Format::duration(1500, h.localizer), false}));
    EXPECT_EQ(view.log, "the whole log");
    EXPECT_EQ(view.logHeight, 2000);
    EXPECT_TRUE(view.runAgain);
    EXPECT_EQ(view.logKey, t.id.string() + "-failed") << "a run that ends loads the log again";

    t.verification->state = VerificationState::passed;
    t.verification->exitCode = 3;
    // The label of a passed run does not read the stored exit code: 3 is set here and the text
    // still says 0.
    EXPECT_EQ(checkLabel(*t.verification, h.localizer), "Passed (exit 0)");
    t.verification->state = VerificationState::cancelled;
    EXPECT_EQ(checkLabel(*t.verification, h.localizer), "Stopped before finishing");
    runChecksAgain(h.model, t.id);
    EXPECT_EQ(h.sent(), (std::vector<CommandOp>{CommandOp{CommandOp::verify{t.id}}})) << "Run Checks Again";
    t.group = id(50);
    EXPECT_FALSE(checksView(h.model, t, false, h.localizer).runAgain) << "a Mine seat's task";
    // Each of these tasks has a failed run like the one that could be repeated above, so the
    // task's own state is what withholds the button.
    for (auto state : {TaskState::verifying, TaskState::failed, TaskState::stopped, TaskState::attention}) {
        auto other = task(2, state);
        other.verification = check(VerificationState::failed, 1);
        EXPECT_FALSE(checksView(h.model, other, false, h.localizer).runAgain) << rawValue(state);
    }
}

// Flattens the sections into one map keyed by section key and row label, such as "Task/ID", so a
// test can name a row without knowing its position. Order and links are lost, and of two rows with
// the same key the later one stays.
std::map<std::string, std::string> rowsOf(const std::vector<DetailSection>& sections) {
    std::map<std::string, std::string> rows;
    for (const auto& section : sections)
        for (const auto& row : section.rows)
            rows[section.key + "/" + row.label] = row.value;
    return rows;
}

TEST(InspectorDetails, TaskAndWorkspaceRows) {
    ScreenHarness h;
    auto t = task(1, TaskState::reviewReady, 1000);
    t.revision = 4;
    t.attempt = 2;
    t.turns = 1;
    t.version = 12;
    t.baseSHA = "0123456789abcdef";
    t.worktree = "/home/ann/trees/one";
    // The flag is off here, so the Task section leaves out the start, the end and the stored
    // state; the call with true further down has them.
    auto sections = detailsView(h.model, t, false, "/home/ann", h.localizer);
    ASSERT_EQ(sections.size(), 3u);
    EXPECT_EQ(sections[0].rows.size(), 4u) << "ID, Revision, Created, Updated";
    auto rows = rowsOf(sections);
    EXPECT_EQ(rows["Task/ID"], t.id.string());
    EXPECT_EQ(rows["Task/Revision"], "r4, attempt 2, 1 turn");
    EXPECT_EQ(rows["Task/Created"], Format::moment(Date{1000}, h.localizer));
    EXPECT_EQ(rows["Workspace/Branch"], "\u2014");
    EXPECT_EQ(rows["Workspace/Base"], "0123456789ab");
    EXPECT_EQ(rows["Workspace/Head"], "not saved yet");
    // The home folder given by the caller is shortened to "~".
    EXPECT_EQ(rows["Workspace/Worktree"], "~/trees/one");

    t.turns = 7;
    t.baseRef = "main";
    t.result = ResultInfo{"a", "fedcba9876543210", 1, 1, 1};
    // This path begins with the letters of "/home/ann" but lies in another folder. The match must
    // end at a path separator, or it would turn into "~abel/x".
    t.worktree = "/home/annabel/x";
    rows = rowsOf(detailsView(h.model, t, true, "/home/ann", h.localizer));
    EXPECT_EQ(rows["Task/Revision"], "r4, attempt 2, 7 turns");
    EXPECT_EQ(rows["Task/Started"], "\u2014");
    EXPECT_EQ(rows["Task/Ended"], "\u2014");
    EXPECT_EQ(rows["Task/State"], "reviewReady · record v12");
    EXPECT_EQ(rows["Workspace/Base"], "0123456789ab (main)");
    // The head is the second text of the saved result, cut to 12 characters like the base.
    EXPECT_EQ(rows["Workspace/Head"], "fedcba987654");
    EXPECT_EQ(rows["Workspace/Worktree"], "/home/annabel/x");
    t.baseSHA.clear();
    // The branch name main is still set, but without a commit it is not shown alone; the whole row
    // becomes a dash.
    EXPECT_EQ(rowsOf(detailsView(h.model, t, true, "/home/ann", h.localizer))["Workspace/Base"], "\u2014");
}

TEST(InspectorDetails, OnlyATaskWhoseRunIsOverShowsWhenItEnded) {
    ScreenHarness h;
    // The engine stamps the end when a turn stops for an approval, and keeps the last one through a resume.
    const Date stamp{5000};
    const std::string ended = Format::moment(stamp, h.localizer);
    const std::pair<TaskState, bool> cases[] = {
        {TaskState::queued, false},          {TaskState::starting, false}, {TaskState::running, false},
        {TaskState::waitingApproval, false}, {TaskState::stopping, false}, {TaskState::finalizing, false},
        {TaskState::verifying, false},       {TaskState::stopped, true},   {TaskState::reviewReady, true},
        {TaskState::accepted, true},         {TaskState::failed, true},    {TaskState::cancelled, true},
        {TaskState::attention, true},
    };
    // Each task gets the same end stamp, so a dash can only come from its state. The start does
    // not depend on the state and is shown throughout.
    for (const auto& [state, over] : cases) {
        auto t = task(1, state, 1000);
        t.startedAt = Date{2000};
        t.endedAt = stamp;
        const auto rows = rowsOf(detailsView(h.model, t, true, "/home/ann", h.localizer));
        EXPECT_EQ(rows.at("Task/Ended"), over ? ended : "\u2014") << rawValue(state);
        EXPECT_EQ(rows.at("Task/Started"), Format::moment(Date{2000}, h.localizer)) << rawValue(state);
    }
}

TEST(InspectorDetails, TokenFiguresAndUsageRows) {
    ScreenHarness h;
    auto t = task(1, TaskState::running);
    // The task is captured by reference and the rows are rebuilt on each call, so every edit to
    // the usage below shows in the next reading.
    auto tokens = [&] { return rowsOf(detailsView(h.model, t, false, "", h.localizer))["Agent/Tokens"]; };
    EXPECT_EQ(tokens(), "Not reported by the agent");
    t.usage = Usage{};
    EXPECT_EQ(tokens(), "0 in (0 cached), 0 out");
    t.usage->totalTokens = 5200;
    // With only a total known, the text gives the size of the context. Once input and output are
    // filled in below, they replace the total, and the window is still added at the end.
    EXPECT_EQ(tokens(), "5.2k in context");
    t.usage->contextWindow = 200000;
    EXPECT_EQ(tokens(), "5.2k in context · window 200.0k");
    t.usage->inputTokens = 999;
    t.usage->cachedInputTokens = 1000;
    t.usage->outputTokens = 2500000;
    // Below 1000 the number is exact; from 1000 on it is in thousands with one decimal. There is
    // no larger unit, so 2500000 becomes "2500.0k".
    EXPECT_EQ(tokens(), "999 in (1.0k cached), 2500.0k out · window 200.0k");
}

TEST(InspectorDetails, AgentBudgetsHandoffAttemptsAndLinks) {
    ScreenHarness h;
    auto t = task(1, TaskState::stopped);
    t.agent = AgentKind::codex;
    t.handoff = Handoff{};
    t.handoff->from = AgentKind::claude;
    t.budget = UsageBudget{};
    t.budget->points = 10;
    t.budget->spent = 3;
    t.spend = SpendBudget::make(5);
    t.output = OutputBudget::make(5);
    t.history = {{1, "fern/one", "/w/1", "Failed"}, {2, "fern/two", "/w/2", "Stopped"}};
    t.dependsOn = {id(2)};
    t.sources = {id(3)};
    // Task 3 is left out of the model on purpose, so that the link to it has no record behind it.
    h.put({t, task(2, TaskState::accepted)});
    auto sections = detailsView(h.model, t, false, "", h.localizer);
    std::vector<std::string> labels;
    for (const auto& row : sections[2].rows)
        labels.push_back(row.label);
    // With both kinds of budget set, the points take the "Budget" row and the spend moves to
    // "Spending". The full list fixes the order as well as the presence of the rows.
    EXPECT_EQ(labels, (std::vector<std::string>{"Agent", "Model", "Took over", "Budget", "Spending", "Output",
                                                "Access", "Session", "Tokens"}));
    auto rows = rowsOf(sections);
    EXPECT_EQ(rows["Agent/Model"], "Agent default");
    EXPECT_EQ(rows["Agent/Took over"], "from Claude Code at " +
                                           Format::shortTime(t.handoff->at, h.localizer) +
                                           ", when it ran out of usage");
    EXPECT_EQ(rows["Agent/Budget"], "3 of 10% of Claude Code's weekly allowance used");
    EXPECT_NE(rows["Agent/Output"].find(", limit "), std::string::npos) << "the answer size is unknown";
    EXPECT_EQ(rows["Agent/Access"], "Supervised. Edits inside its worktree; asks before anything beyond it.");
    ASSERT_EQ(sections[3].title, "Earlier attempts");
    EXPECT_EQ(sections[3].rows, (std::vector<DetailRow>{{"Attempt 1", "fern/one · Failed", true},
                                                        {"Attempt 2", "fern/two · Stopped", true}}));
    ASSERT_EQ(sections[4].title, "Depends on");
    // Dependencies and sources end up in one list, dependencies first. A task the model lacks
    // keeps its place as "Deleted task", with the flag off.
    EXPECT_EQ(sections[4].links,
              (std::vector<DetailLink>{{id(2), "Task 2", true}, {id(3), "Deleted task", false}}));

    t.handoff->reason = Handoff::Reason::budget;
    t.budget.reset();
    // Changing the kind removes the Agent section and renames the links section. The kind has to
    // be set back before the Agent rows are read again below.
    t.kind = TaskKind::integration;
    sections = detailsView(h.model, t, false, "", h.localizer);
    EXPECT_EQ(sections.size(), 4u) << "an integration has no Agent section";
    EXPECT_EQ(sections.back().title, "Combines");
    t.kind = TaskKind::agent;
    rows = rowsOf(detailsView(h.model, t, false, "", h.localizer));
    // Asked with count, because the map's index operator would add the missing row as an empty
    // string.
    EXPECT_EQ(rows.count("Agent/Spending"), 0u) << "a spend budget alone is the Budget row";
    EXPECT_EQ(rows["Agent/Budget"], t.spend->summary()) << "no model to name";
    EXPECT_NE(rows["Agent/Took over"].find("when the task had used its budget"), std::string::npos);
}

} // namespace
} // namespace fb::testing_app
