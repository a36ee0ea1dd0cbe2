/*
 * Checks the sheet that combines the results of several finished tasks. The view decides which
 * tasks are offered, what the button says and whether it can be pressed. The combine call then
 * closes the sheet, sends one command to the host and selects the task named in the receipt. A
 * scripted host answers here, so the tests can see what was sent and how a refusal is handled.
 */
#include "ViewModelFixture.hpp"

#include "FernbrightMac/Core/CombineView.hpp"

namespace fb::testing_app {
namespace {

// Base and head differ, which is what makes a result count as having changes. Tests that need a
// task without changes set the head back to "base".
TaskRecord finished(int n, double created, TaskState state = TaskState::reviewReady) {
    auto t = task(n, state, created);
    t.result = ResultInfo{"base", "head" + std::to_string(n), 1, 12, 3};
    return t;
}

TEST(CombineSheet, ListsOnlyCombinableTasksAndLabelsByTheTickedCount) {
    ScreenHarness h;
    EXPECT_EQ(combineView(h.model, {}).shortage,
              Loc("This needs at least two finished tasks with saved changes in a project."));
    h.model.projects.set({project(200, "web")});
    h.put({finished(1, 1)});
    EXPECT_EQ(combineView(h.model, {}).shortage,
              Loc("This needs at least two finished tasks with saved changes in %@.", "web"));

    auto archived = finished(3, 3);
    archived.archived = true;
    auto integration = finished(4, 4);
    integration.kind = TaskKind::integration;
    auto unchanged = finished(5, 5);
    unchanged.result->head = "base";
    // Only tasks 1 and 2 can be combined: accepted is as good as ready for review. The others are
    // archived, a combination themselves, without changes, or failed.
    h.put({finished(1, 1), finished(2, 2, TaskState::accepted), archived, integration, unchanged,
           finished(6, 6, TaskState::failed)});
    struct Case {
        int ticked;
        Loc button;
        bool enabled;
    };
    // Two to six may be combined. The button counts the ticked ids and not the tasks listed, so it
    // can say 6 or 7 here while the list holds two.
    const Case cases[] = {
        {1, "Combine", false},
        {2, Loc("Combine %@ Results", 2), true},
        {6, Loc("Combine %@ Results", 6), true},
        {7, Loc("Combine %@ Results", 7), false},
    };
    for (const auto& c : cases) {
        std::set<UUID> chosen;
        for (int n = 1; n <= c.ticked; ++n)
            chosen.insert(id(n));
        auto view = combineView(h.model, chosen);
        EXPECT_EQ(view.shortage, std::nullopt);
        ASSERT_EQ(view.tasks.size(), 2u);
        EXPECT_EQ(view.button, c.button) << c.ticked;
        EXPECT_EQ(view.canCombine, c.enabled) << c.ticked;
    }
    EXPECT_EQ(resultSize(ResultInfo{"a", "b", 0, 0, 0}), "+0 \u22120");
    // The last number is how many files were not counted. When that is all of them, as with 2 of
    // 2, the counts are left out; with 1 of 2 they stay and the note follows.
    EXPECT_EQ(resultSize(ResultInfo{"a", "b", 2, 0, 0, 0, 2}), "lines not counted");
    EXPECT_EQ(resultSize(ResultInfo{"a", "b", 2, 5, 1, 0, 1}), "+5 \u22121 \u00B7 1 file not counted");
}

TEST(CombineSheet, ClosesBeforeSendingOldestFirstAndSelectsTheNewTask) {
    ScreenHarness h;
    h.model.projects.set({project(200, "web")});
    h.put({finished(1, 1), finished(2, 2), finished(3, 3)});
    h.host->answer = [](const Request& request) {
        // The poll after the receipt brings the new integration task.
        if (std::holds_alternative<Request::sync>(request.value))
            return syncResponse(reply({task(90, TaskState::queued)}));
        return receiptResponse(true, "", id(90));
    };
    h.model.combining.set(true);
    std::vector<bool> combiningWhenSent;
    // This must be a copy, because the answer is replaced just below and the new one passes each
    // request on to the old. Calling through the host instead would make it call itself without
    // end.
    auto answer = h.host->answer;
    h.host->answer = [&](const Request& request) {
        if (std::holds_alternative<Request::command>(request.value))
            combiningWhenSent.push_back(h.model.combining());
        return answer(request);
    };
    // No task has id 77, so it is dropped, and the rest go out by age, 1 before 3. The
    // instructions are sent as typed, even when they are only spaces.
    combine(h.model, {id(3), id(1), id(77)}, "  ");
    EXPECT_FALSE(h.model.combining());
    EXPECT_EQ(h.sent(),
              (std::vector<CommandOp>{CommandOp{CommandOp::integrate{id(200), {id(1), id(3)}, "  "}}}));
    // A single false shows both that one command was sent and that the sheet was already closed at
    // that moment.
    EXPECT_EQ(combiningWhenSent, std::vector<bool>{false});
    EXPECT_EQ(h.model.selection(), id(90));
}

TEST(CombineSheet, ARefusalKeepsTheSelectionAndNoProjectSendsNothing) {
    ScreenHarness h;
    h.put({finished(1, 1), finished(2, 2)});
    h.model.combining.set(true);
    combine(h.model, {id(1), id(2)}, "");
    EXPECT_TRUE(h.model.combining()) << "no project: the sheet stays";
    EXPECT_TRUE(h.sent().empty());

    h.model.projects.set({project(200, "web")});
    h.host->answer = [](const Request& request) {
        if (std::holds_alternative<Request::sync>(request.value)) return syncResponse(reply());
        return receiptResponse(false, "Choose between two and six finished tasks to combine.");
    };
    // Task 2 is selected beforehand so that the check can tell a kept selection from an empty one.
    // The host's reason for refusing goes to the banner word for word.
    h.model.select(id(2));
    combine(h.model, {id(1), id(2)}, "");
    h.settle();
    EXPECT_EQ(h.model.selection(), id(2));
    EXPECT_EQ(h.model.banner(), "Choose between two and six finished tasks to combine.");
}

} // namespace
} // namespace fb::testing_app
