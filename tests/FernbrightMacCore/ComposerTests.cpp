/*
 * Drives a real Composer against the harness's model and host, and checks both the commands sent
 * and the state left behind. Choices come in through perform() and the setters, start() sends a
 * createTask, and the host's answer decides whether the draft is cleared or kept. Work finishes
 * only when the harness lets it: settle() runs what is pending, and hold keeps answers back until
 * replies.open(). Views are built from composer->state(), since the harness's own state is not the
 * composer's.
 */
#include "ComposerFixture.hpp"

#include "FernbrightMac/Core/Composer.hpp"

namespace fb::testing_app {
namespace {

struct ComposerTest : testing::Test {
    ComposerHarness h;
    int settingsOpened = 0;
    int changes = 0;
    // Declared after the harness and before the subscription, so members are built in the order
    // they need each other and destroyed in reverse. One test resets the composer early, while the
    // subscription is still alive.
    std::unique_ptr<Composer> composer = std::make_unique<Composer>(h.model, [this] { ++settingsOpened; });
    Subscription watching = composer->observe([this] { ++changes; });

    void type(std::string prompt) { composer->setPrompt(std::move(prompt)); }
    // Picks the createTask commands out of everything sent, in order. Reading the sent commands
    // also lets a pending start finish: in the first test, starting is true before this call and
    // false after it.
    std::vector<NewTask> created() {
        std::vector<NewTask> tasks;
        for (const auto& op : h.sent())
            if (auto* c = std::get_if<CommandOp::createTask>(&op.value)) tasks.push_back(c->_0);
        return tasks;
    }
    // The projects whose repositories were requested, in the order of the requests and with
    // repeats kept, so a needless reload shows up.
    std::vector<UUID> repoRequests() const {
        std::vector<UUID> ids;
        for (const auto& r : h.host->sent<Request::repo>())
            ids.push_back(r.project);
        return ids;
    }
};

TEST_F(ComposerTest, AnAcceptedStartClearsThePromptTitleAndDependenciesAndKeepsTheRest) {
    h.model.setMode(ViewMode::expert);
    h.put({task(1, TaskState::reviewReady, 1)});
    type("Add a health check");
    composer->setTitle("Health");
    composer->setModelName("gpt-5");
    composer->perform({ComposerAction::chooseBudget{2}});
    composer->perform({ComposerAction::chooseBase{"feature"}});
    composer->perform({ComposerAction::toggleDependency{id(1)}});
    composer->start();
    // Has to be checked before created() is called, because by then the answer has arrived and the
    // flag is down again.
    EXPECT_TRUE(composer->state().starting);
    EXPECT_FALSE(composerView(h.model, composer->state(), h.now, h.home, h.localizer).canStart);

    auto tasks = created();
    ASSERT_EQ(tasks.size(), 1u);
    EXPECT_EQ(tasks[0].title, "Health");
    EXPECT_EQ(tasks[0].model, "gpt-5");
    EXPECT_EQ(tasks[0].dependsOn, std::vector<UUID>{id(1)});
    // The chosen base "feature" is not sent, because the task starts from its dependency's
    // results. The choice itself stays in the state, as checked below.
    EXPECT_EQ(tasks[0].baseRef, "");
    EXPECT_EQ(tasks[0].budget, 2.0);
    EXPECT_EQ(h.model.selection(), id(90));

    const auto& state = composer->state();
    EXPECT_FALSE(state.starting);
    EXPECT_EQ(state.prompt, "");
    EXPECT_EQ(state.title, "");
    EXPECT_TRUE(state.dependsOn.empty());
    EXPECT_EQ(state.modelName, "gpt-5");
    EXPECT_EQ(state.baseRef, "feature");
    EXPECT_EQ(state.budgetChoice, 2.0);
}

TEST_F(ComposerTest, TwoQuickStartsCreateOneTask) {
    h.host->hold = true;
    type("Add a health check");
    composer->start();
    // The first start is still unanswered, so starting is true and this call must do nothing.
    composer->start();
    h.settle();
    h.host->hold = false;
    h.host->replies.open();
    h.settle();
    EXPECT_EQ(created().size(), 1u);
    EXPECT_FALSE(composer->state().starting);
}

TEST_F(ComposerTest, ARefusedStartKeepsEverythingAndEnablesStartAgain) {
    // The command does go out and the host turns it down. The reason reaches the user through the
    // model's banner, and the draft stays so that Start can be tried again.
    h.refusal = "A task can depend on at most five others.";
    type("Add a health check");
    composer->start();
    h.settle();
    EXPECT_EQ(created().size(), 1u);
    EXPECT_EQ(h.model.banner(), "A task can depend on at most five others.");
    EXPECT_EQ(composer->state().prompt, "Add a health check");
    EXPECT_FALSE(composer->state().starting);
    EXPECT_TRUE(composerFacts(h.model, composer->state()).ready);
}

// Tries two separate obstacles: a prompt of nothing but white space, then a proper prompt with no
// project to run in.
TEST_F(ComposerTest, NothingStartsWhileStartIsNotPossible) {
    type("  \n ");
    composer->start();
    h.model.projects.set({});
    type("Add a health check");
    composer->start();
    EXPECT_TRUE(created().empty());
    EXPECT_FALSE(composer->state().starting);
}

TEST_F(ComposerTest, AComposerGoneBeforeTheAnswerIsLeftAlone) {
    h.host->hold = true;
    type("Add a health check");
    composer->start();
    h.settle();
    // The composer goes away while its command is unanswered. The answer must still select the new
    // task in the model, yet must not touch the destroyed composer.
    composer.reset();
    h.host->hold = false;
    h.host->replies.open();
    h.settle();
    EXPECT_EQ(created().size(), 1u);
    EXPECT_EQ(h.model.selection(), id(90));
}

TEST_F(ComposerTest, ShowingAndChangingTheProjectReloadTheRepositoryAndClearTheStart) {
    h.model.projects.set({project(200, "web"), project(201, "api")});
    h.put({task(1, TaskState::reviewReady, 1)});
    composer->shown();
    h.settle();
    EXPECT_EQ(repoRequests(), std::vector<UUID>{id(200)});

    composer->perform({ComposerAction::chooseBase{"feature"}});
    composer->perform({ComposerAction::toggleDependency{id(1)}});
    h.settle();
    EXPECT_EQ(repoRequests().size(), 1u) << "no project change, no reload";
    EXPECT_EQ(composer->state().baseRef, "feature");

    // The base and the dependencies were chosen for the former project, so a change of project
    // clears both and loads the new repository.
    composer->perform({ComposerAction::chooseProject{id(201)}});
    h.settle();
    EXPECT_EQ(repoRequests(), (std::vector<UUID>{id(200), id(201)}));
    EXPECT_EQ(composer->state().baseRef, "");
    EXPECT_TRUE(composer->state().dependsOn.empty());

    h.model.projects.set({});
    h.settle();
    EXPECT_EQ(repoRequests().size(), 2u) << "no project: nothing to load";
}

TEST_F(ComposerTest, AProjectChangeCancelsTheLoadBeforeIt) {
    h.model.projects.set({project(200, "web"), project(201, "api")});
    // Holding the answers leaves both loads pending at once, which the count of two confirms. When
    // both are answered, the result for the first project must be dropped, or a late answer would
    // be stored for a project no longer shown.
    h.host->hold = true;
    composer->shown();
    h.settle();
    composer->perform({ComposerAction::chooseProject{id(201)}});
    h.settle();
    EXPECT_EQ(h.host->replies.waiting(), 2u);
    h.host->replies.open();
    h.settle();
    EXPECT_FALSE(h.model.repos->contains(id(200)));
    EXPECT_TRUE(h.model.repos->contains(id(201)));
}

// A model name belongs to one agent, so outside Simple mode a real change of agent clears it.
// Choosing the same agent again or changing the mode does not.
TEST_F(ComposerTest, AChangeOfAgentClearsTheModelOutsideSimpleMode) {
    h.model.setMode(ViewMode::pro);
    composer->shown();
    composer->setModelName("gpt-5");
    composer->perform({ComposerAction::chooseAgent{AgentKind::codex}});
    EXPECT_EQ(composer->state().modelName, "gpt-5") << "picking the agent already chosen changes nothing";
    composer->perform({ComposerAction::chooseAgent{AgentKind::claude}});
    EXPECT_EQ(composer->state().modelName, "");

    h.model.setMode(ViewMode::simple);
    composer->setModelName("sonnet");
    composer->perform({ComposerAction::chooseAgent{AgentKind::codex}});
    EXPECT_EQ(composer->state().modelName, "sonnet") << "Simple mode keeps a typed model";

    h.model.setMode(ViewMode::expert);
    EXPECT_EQ(composer->state().modelName, "sonnet") << "showing the row is no change of agent";
    composer->perform({ComposerAction::chooseAgent{AgentKind::mock}});
    EXPECT_EQ(composer->state().modelName, "");
}

// Access and project are written to the model's drafts, while spend and output go into the
// composer's own state.
TEST_F(ComposerTest, ChoicesWriteTheModelOrTheState) {
    composer->perform({ComposerAction::chooseAccess{AccessMode::askAlways}});
    EXPECT_EQ(h.model.draftAccess(), AccessMode::askAlways);
    composer->perform({ComposerAction::chooseProject{id(200)}});
    EXPECT_EQ(h.model.draftProject(), id(200));
    composer->perform({ComposerAction::chooseSpend{3}});
    composer->perform({ComposerAction::chooseOutput{false}});
    EXPECT_EQ(composer->state().spendChoice, 3.0);
    EXPECT_EQ(composer->state().outputChoice, false);

    // The choices above have already raised the counter, so it is reset to watch just the repeated
    // one.
    changes = 0;
    composer->perform({ComposerAction::chooseSpend{3}});
    EXPECT_EQ(changes, 0) << "no change, no redraw";

    composer->perform({ComposerAction::openSettings{}});
    EXPECT_EQ(settingsOpened, 1);

    // The chooser gives back no folder, so the step shows that it was opened without adding a
    // repository.
    h.folderChooser.chosen.reset();
    composer->perform({ComposerAction::addRepository{}});
    EXPECT_EQ(h.folderChooser.texts.size(), 2u) << "the folder chooser opened";
}

TEST_F(ComposerTest, UseItMakesTheSuggestedCheckTheProjectsCheck) {
    auto web = h.model.projects()[0];
    composer->perform({ComposerAction::useCheck{web.id, "npm test"}});
    // The command carries the whole project with the check filled in, so the other fields must go
    // out unchanged.
    web.testCommand = "npm test";
    EXPECT_EQ(h.sent(), std::vector<CommandOp>{CommandOp{CommandOp::updateProject{web}}});
    composer->perform({ComposerAction::useCheck{id(77), "npm test"}});
    EXPECT_EQ(h.sent().size(), 1u) << "a project that is gone is left alone";
}

// A dependency counts only while its task exists. The view and start() have to agree on that, or
// the chips would promise a start other than the one sent.
TEST_F(ComposerTest, AChosenDependencyDeletedMeanwhileLeavesTheChipsAsStartLeavesIt) {
    h.model.setMode(ViewMode::pro);
    h.put({task(1, TaskState::reviewReady, 1), task(2, TaskState::running, 2)});
    composer->perform({ComposerAction::chooseBase{"release"}});
    composer->perform({ComposerAction::toggleDependency{id(1)}});
    auto view = composerView(h.model, composer->state(), h.now, h.home, h.localizer);
    ASSERT_TRUE(view.dependencies);
    EXPECT_EQ(view.dependencies->chip.text, "After 1 task");
    EXPECT_FALSE(view.base.enabled);

    // Task 1 vanishes from the model without any action on the composer. The view must drop it
    // from the count and offer the base menu again.
    h.put({task(2, TaskState::running, 2)});
    view = composerView(h.model, composer->state(), h.now, h.home, h.localizer);
    ASSERT_TRUE(view.dependencies);
    EXPECT_EQ(view.dependencies->chip.text, "After…");
    EXPECT_EQ(entries(*view.dependencies), std::vector<std::string>{"[ ] Task 2"});
    EXPECT_TRUE(view.base.enabled) << "the base menu is back, as the base is what Start sends";
    EXPECT_EQ(view.base.chip.text, "From release");

    type("Ship it");
    composer->start();
    ASSERT_EQ(created().size(), 1u);
    EXPECT_TRUE(created()[0].dependsOn.empty());
    EXPECT_EQ(created()[0].baseRef, "release");

    h.put(std::vector<TaskRecord>{});
    view = composerView(h.model, composer->state(), h.now, h.home, h.localizer);
    EXPECT_EQ(view.dependencies, std::nullopt) << "nothing left to list";
}

} // namespace
} // namespace fb::testing_app
