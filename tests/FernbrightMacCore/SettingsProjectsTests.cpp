/*
 * Checks the Projects pane, where each project is a section with its own draft of a check and a
 * setup command. A commit sends both commands of one section if either differs, leaving the pane
 * commits the sections that still differ, and a project change in the model replaces the drafts.
 * Removal takes two steps, a question and its confirmation, and can be dismissed in between.
 */
#include "SettingsFixture.hpp"

#include "FernbrightMac/Core/SettingsProjects.hpp"

// The Projects pane: each section's check and setup commands, sent together when they differ, and the
// removal behind its question.

namespace fb::testing_app {
namespace {

// One project lies under the home folder and has a check command; the other lies outside it and
// has none. Both are in the model before the subscription starts, so appear() does the pane's
// first fill, and follow() handles later changes.
struct ProjectsPaneHarness : SettingsHarness {
    ProjectSettings pane{model};
    Subscription following;
    ProjectsPaneHarness() {
        Project notes = project(1, "notes");
        notes.path = "/home/ann/src/notes";
        notes.testCommand = "make test";
        Project work = project(2, "work");
        work.path = "/Volumes/Work/notes";
        projects = {notes, work};
        ++version;
        await(model.poll());
        following = model.observe([this](int property) {
            if (property == AppModel::pProjects) pane.follow();
        });
        pane.appear();
        settle();
    }
    /// After the commands sent so far have been answered.
    ProjectsView view() {
        settle();
        return pane.view("/home/ann", localizer);
    }
    // Takes every command sent since the last read and keeps only the project updates. Commands of
    // other kinds are used up too, so a test that wants those calls fresh() instead.
    std::vector<Project> updated() {
        std::vector<Project> out;
        for (const auto& op : fresh())
            if (auto* update = std::get_if<CommandOp::updateProject>(&op.value)) out.push_back(update->_0);
        return out;
    }
};

TEST(ProjectSettings, SectionsShowTheirProjects) {
    ProjectsPaneHarness h;
    auto view = h.view();
    EXPECT_FALSE(view.empty.has_value());
    ASSERT_EQ(view.projects.size(), 2u);
    EXPECT_EQ(view.projects[0].header, "notes");
    EXPECT_EQ(view.projects[0].path, "~/src/notes");
    EXPECT_EQ(view.projects[1].path, "/Volumes/Work/notes");
    EXPECT_EQ(view.projects[0].check.text, "make test");
    EXPECT_EQ(view.projects[0].setup.prompt, "Optional, e.g. npm install");
    EXPECT_EQ(h.host->sent<Request::repo>().size(), 2u) << "each section loads its repository's facts";

    // The check field's placeholder: "make test" until a suggestion arrives, and for an empty one.
    EXPECT_EQ(view.projects[0].check.prompt, "e.g. make test");
    RepoInfo make;
    make.suggestedCheck = "cargo test";
    // The first project gets a suggestion and the second an empty one, which falls back to "make
    // test" just as a missing one does.
    h.model.repos.set({{id(1), make}, {id(2), RepoInfo{}}});
    view = h.view();
    EXPECT_EQ(view.projects[0].check.prompt, "e.g. cargo test");
    EXPECT_EQ(view.projects[1].check.prompt, "e.g. make test");

    h.projects.clear();
    ++h.version;
    h.await(h.model.poll());
    view = h.view();
    EXPECT_EQ(view.empty, "No repositories yet.");
    EXPECT_TRUE(view.projects.empty());
}

// Follows one section through commits of a changed, a padded, an emptied and a blank command, then
// leaves the pane with edits in the other section.
TEST(ProjectSettings, CommitRules) {
    ProjectsPaneHarness h;
    h.pane.commit(id(1));
    EXPECT_TRUE(h.updated().empty()) << "Return without a change";

    h.pane.setSetup(id(1), "npm ci");
    auto sent = h.updated();
    EXPECT_TRUE(sent.empty()) << "typing sends nothing";
    h.pane.commit(id(1));
    sent = h.updated();
    ASSERT_EQ(sent.size(), 1u);
    // The engine overwrites both commands on an update. Had only the setup command been filled in,
    // "make test" would have been blanked.
    EXPECT_EQ(sent[0].testCommand, "make test") << "both commands travel together";
    EXPECT_EQ(sent[0].setupCommand, "npm ci");
    EXPECT_EQ(sent[0].name, "notes");

    h.pane.setCheck(id(1), "  make check  ");
    h.pane.commit(id(1));
    sent = h.updated();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].testCommand, "  make check  ") << "sent as typed";
    EXPECT_EQ(h.view().projects[0].check.text, "make check") << "the engine's trimmed value comes back";

    h.pane.setCheck(id(1), "");
    h.pane.commit(id(1));
    EXPECT_EQ(h.updated().at(0).testCommand, "");
    // Reads the engine's own copy. An empty command is a real value that clears the old one, not a
    // sign that nothing was typed.
    EXPECT_EQ(h.projects[0].testCommand, "");

    // What the engine stores shows even when it equals what the project held.
    h.pane.setCheck(id(1), " \t");
    h.pane.commit(id(1));
    EXPECT_EQ(h.updated().at(0).testCommand, " \t");
    // The blanks are trimmed to "", which the project already held. The model's projects therefore
    // stay equal, and the field still has to drop the typed blanks.
    EXPECT_EQ(h.view().projects[0].check.text, "");

    // Leaving the pane sends each section's edits; a change made elsewhere drops them.
    h.pane.setCheck(id(2), "pytest");
    h.pane.disappear();
    sent = h.updated();
    // Two sections are open but only the second was edited, so leaving sends one command, not two.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].id, id(2));
    h.pane.setSetup(id(2), "uv sync");
    h.projects[1].setupCommand = "pip install .";
    ++h.version;
    // The poll brings in the other client's setup command and the section takes it over "uv sync".
    // With the draft equal to the model again, leaving sends nothing.
    h.await(h.model.poll());
    EXPECT_EQ(h.view().projects[1].setup.text, "pip install .");
    h.pane.disappear();
    EXPECT_TRUE(h.updated().empty());
}

// Covers a dismissed question, a confirmed removal and one that the engine refuses.
TEST(ProjectSettings, Removal) {
    ProjectsPaneHarness h;
    h.pane.askRemoval(id(1));
    auto view = h.view();
    ASSERT_TRUE(view.removal.has_value());
    EXPECT_EQ(view.removal->title, "Remove “notes” from Fern Bright?");
    EXPECT_EQ(view.removal->message, "The repository, its worktrees and its branches stay on disk.");
    EXPECT_EQ(view.removal->remove, "Remove Project and Its Task History");
    h.pane.dismissRemoval();
    EXPECT_FALSE(h.view().removal.has_value());
    // Dismissing forgot which project was asked about, so a confirmation that comes afterwards has
    // nothing to remove.
    h.pane.confirmRemoval();
    EXPECT_TRUE(h.fresh().empty()) << "cancelled: nothing is sent";

    // A project removed with an edit pending takes its section, and the edit, with it.
    h.pane.setCheck(id(1), "make lint");
    h.pane.askRemoval(id(1));
    h.pane.confirmRemoval();
    auto ops = h.fresh();
    // The removal is the only command: "make lint" is not sent ahead of it, nor by disappear()
    // below, when its section no longer exists.
    ASSERT_EQ(ops.size(), 1u);
    EXPECT_EQ(std::get<CommandOp::removeProject>(ops[0].value)._0, id(1));
    EXPECT_FALSE(h.view().removal.has_value());
    ASSERT_EQ(h.view().projects.size(), 1u);
    h.pane.disappear();
    EXPECT_TRUE(h.fresh().empty());

    // A refusal reaches the banner and the project stays.
    h.host->answer = [&](const Request& request) {
        // The refusal is given before the command reaches execute(), so the stored project is
        // untouched and the next sync still lists it.
        if (std::holds_alternative<Request::command>(request.value))
            return receiptResponse(false, "Stop this project's running tasks first.");
        return h.answer(request);
    };
    h.pane.askRemoval(id(2));
    h.pane.confirmRemoval();
    h.settle();
    EXPECT_EQ(h.model.banner(), "Stop this project's running tasks first.");
    EXPECT_EQ(h.view().projects.size(), 1u);
}

} // namespace
} // namespace fb::testing_app
