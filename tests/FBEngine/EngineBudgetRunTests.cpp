// Budgets on whole runs of the demo agent: a pause at a safe point when the usage or spending budget is
// used up, and a hand-off to the fallback agent in the same worktree when the spending budget is, and back.

#include "EngineFixture.hpp"

#include "FBCore/Slug.hpp"

#include <algorithm>
#include <fstream>

namespace fb::test {
namespace {

class BudgetRunTests : public EngineFixture {
protected:
    // Set in the constructor because it runs before `SetUp`, where the base fixture prepares the
    // engine.
    BudgetRunTests() { runsTasks = true; }

    void SetUp() override {
        // The base fixture goes first: the project is added to the engine that it sets up.
        EngineFixture::SetUp();
        project = addProject(makeRepo("repo"));
    }

    // The budget's unit follows from the model: with an empty model, 1 means one percent of the
    // weekly allowance, and with a model such as `openai:gpt-5` it means one dollar.
    UUID create(const std::string& prompt, const std::string& model, double budget) {
        NewTask request = newTask(project, prompt);
        request.agent = AgentKind::mock;
        request.model = model;
        request.budget = budget;
        return made(CommandOp{CommandOp::createTask{request}});
    }
    /// The line the demo agent last wrote into the worktree about the message it was given.
    std::string noted(const TaskRecord& task) {
        std::ifstream file(std::filesystem::path(task.worktree) / "FERN_BRIGHT_DEMO.md");
        std::string line, last;
        // Later messages add further lines, so the last match belongs to the newest message. A
        // missing file gives an empty string.
        while (std::getline(file, line))
            if (line.starts_with("Request: ")) last = line;
        return last;
    }
    std::vector<TimelineItem> itemsStarting(const UUID& id, ItemKind kind, const std::string& start) {
        auto items = itemsOf(id);
        std::erase_if(items, [&](const TimelineItem& item) {
            return item.kind != kind || !item.text.starts_with(start);
        });
        return items;
    }

    UUID project;
};

TEST_F(BudgetRunTests, ReachedBudgetWithoutAFallbackPausesAtASafePointAndStops) {
    // With the fallback off, a used-up budget has nowhere to hand the task to, so it must stop and
    // wait for the user.
    changeSettings([](HostSettings& settings) { settings.fallback = false; });
    struct Case {
        std::string prompt, model, note;
    };
    const Case cases[] = {
        // The window rises by 2 points while only this task runs: all of it is the task's.
        {"Use the allowance.\n@used 10\n@tokens 1000\n@used 12\n@sleep 600", "",
         "Demo agent reached this task's usage budget (1% of its weekly allowance). Resume to give it "
         "another 1%."},
        {"Spend the dollar.\n@spend 1.5\n@sleep 600", "openai:gpt-5",
         "Demo agent reached this task's spending budget ($1 on gpt-5). Resume to give it another $1."},
    };
    for (const Case& c : cases) {
        // Names the prompt in a failure message, since both cases run through the same checks.
        SCOPED_TRACE(c.prompt);
        UUID id = create(c.prompt, c.model, 1);
        TaskRecord stopped =
            waitFor(id, [](const TaskRecord& task) { return task.state == TaskState::attention; });
        EXPECT_EQ(stopped.note, c.note);
        if (c.model.empty()) {
            // The window went from 10 to 12, so 2 points are charged against a budget of 1. The
            // charge is not cut off at the limit.
            EXPECT_NEAR(stopped.budget->spent, 2, 1e-9);
            EXPECT_TRUE(stopped.budget->reachedAt);
        } else {
            EXPECT_TRUE(stopped.spend->isReached());
        }
        EXPECT_FALSE(stopped.handoff);
        // The note is also told in the timeline, and only once, even though the agent may report
        // its use more than once.
        EXPECT_EQ(itemsStarting(id, ItemKind::system, c.note).size(), 1u);
        // A run may still be listed, but it must have no session left, or the agent could go on
        // spending while the task waits.
        EXPECT_FALSE(on([&] {
            std::optional<fb::Run> run = inside().run(id);
            return run && run->session;
        }));
    }
}

TEST_F(BudgetRunTests, ATurnThatFinishedPastItsSpendingBudgetIsSavedBeforeTheTaskWaits) {
    changeSettings([](HostSettings& settings) { settings.fallback = false; });
    // This prompt has nothing left to do after the spending, so the turn ends by itself with the
    // dollar already passed. The work must be committed before the stop, or it would wait unsaved
    // in the worktree.
    UUID id = create("@write notes.md = done\n@spend 1.5", "openai:gpt-5", 1);
    TaskRecord stopped =
        waitFor(id, [](const TaskRecord& task) { return task.state == TaskState::attention; });
    const std::string stop =
        "Demo agent reached this task's spending budget ($1 on gpt-5). Resume to give it another $1.";
    EXPECT_EQ(stopped.note, stop);
    ASSERT_TRUE(stopped.result);
    // Differing commits show that something was really committed.
    EXPECT_NE(stopped.result->head, stopped.result->base);
    EXPECT_EQ(stopped.result->files, 1);

    // The saved result is told before the stop, and the review shows the committed work.
    auto items = itemsOf(id);
    auto saved = std::find_if(items.begin(), items.end(), [&](const TimelineItem& item) {
        return item.text == "Saved the result on " + stopped.branch + ": 1 file, +1 \u22120.";
    });
    auto stopNote =
        std::find_if(items.begin(), items.end(), [&](const TimelineItem& item) { return item.text == stop; });
    ASSERT_NE(saved, items.end());
    // Compares positions in the timeline: the saved result comes before the stop note.
    EXPECT_LT(saved, stopNote);
    DiffReply diff = std::get<Response::diff>(send(Request{Request::diff{id}}).value)._0;
    // Not live means that the review shows the saved commit, so its head must be the result's
    // head.
    EXPECT_FALSE(diff.live);
    EXPECT_EQ(diff.head, stopped.result->head);
    ASSERT_EQ(diff.files.size(), 1u);
    EXPECT_EQ(diff.files[0].path, "notes.md");
}

TEST_F(BudgetRunTests, SpentBudgetHandsOffToALocalModelAndSwitchesBack) {
    // The fallback is the demo agent again, so only the model tells the two sides of the hand-off
    // apart.
    changeSettings([](HostSettings& settings) {
        settings.fallback = true;
        settings.fallbackAgent = AgentKind::mock;
        settings.fallbackModel = "ollama:llama3";
    });

    // The first turn spends past the dollar; the demo agent then notes the first line of each message it
    // gets in the worktree and asks to check it, which holds the task until the test answers.
    UUID id = create("@spend 1.5", "openai:gpt-5", 1);
    // Waits for both conditions. The hand-off alone would be too early, because the new agent
    // writes its note before it asks for the approval.
    TaskRecord handedOff = waitFor(
        id, [](const TaskRecord& task) { return task.handoff && task.state == TaskState::waitingApproval; });
    EXPECT_EQ(handedOff.agent, AgentKind::mock);
    EXPECT_EQ(handedOff.model, "ollama:llama3");
    // The hand-off remembers the first agent, its model and its session, which is what the switch
    // back restores.
    EXPECT_EQ(handedOff.handoff->from, AgentKind::mock);
    EXPECT_EQ(handedOff.handoff->fromModel, "openai:gpt-5");
    EXPECT_EQ(handedOff.handoff->reason, Handoff::Reason::budget);
    EXPECT_TRUE(handedOff.spend->isReached());
    EXPECT_EQ(itemsStarting(
                  id, ItemKind::system,
                  "Demo agent reached this task's spending budget ($1 on gpt-5). Continuing with Demo agent "
                  "on llama3 in the same worktree.")
                  .size(),
              1u);
    // The expected line goes through the same shortening to 80 characters as the agent's note, so
    // the test does not depend on where the text is cut.
    EXPECT_EQ(noted(handedOff),
              "Request: " + Slug::title("You are continuing a task that another coding agent (Demo "
                                        "agent on gpt-5) worked on in this folder until it had spent",
                                        80));

    Receipt receipt = command(CommandOp{CommandOp::switchBack{id}});
    ASSERT_TRUE(receipt.ok) << receipt.message;
    TaskRecord back = waitFor(
        id, [](const TaskRecord& task) { return !task.handoff && task.state == TaskState::waitingApproval; });
    EXPECT_EQ(back.agent, AgentKind::mock);
    EXPECT_EQ(back.model, "openai:gpt-5");
    EXPECT_EQ(back.worktree, handedOff.worktree);
    // The first agent takes up its earlier session again and does not start a new one.
    EXPECT_EQ(back.sessionID, handedOff.handoff->fromSession);
    EXPECT_FALSE(back.comeback);
    // The switch back adds another step to the limit: 1 + 1 = 2 dollars. The 1.5 already spent
    // still counts but is now below the limit, so the budget is open again.
    EXPECT_DOUBLE_EQ(back.spend->limit, 2);
    EXPECT_FALSE(back.spend->isReached());
    EXPECT_EQ(
        itemsStarting(id, ItemKind::system, "Switched back to gpt-5 by you, with another $1 budget.").size(),
        1u);
    EXPECT_EQ(noted(back),
              "Request: " + Slug::title("The user has moved this task back to you. In the meantime "
                                        "another coding agent (Demo agent on llama3) worked on it",
                                        80));

    // The task is still held by the agent's question, so the test ends the run itself and waits
    // until it has stopped.
    ASSERT_TRUE(command(CommandOp{CommandOp::stop{id}}).ok);
    waitFor(id, [](const TaskRecord& task) { return task.state == TaskState::stopped; });
}

} // namespace
} // namespace fb::test
