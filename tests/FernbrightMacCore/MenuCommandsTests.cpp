// The menu bar's titles and enabled states for the model, and the Task menu's next task.
#include "ViewModelFixture.hpp"

#include "FernbrightMac/Core/MenuCommands.hpp"

namespace fb::testing_app {
namespace {

// Reads the menu view twice, from an empty model and from a filled one, then once for each
// selection.
TEST(MenuCommands, TitlesAndEnabledStatesFollowTheModel) {
    ScreenHarness h;
    auto view = menuCommands(h.model);
    EXPECT_FALSE(view.newGroup) << "no project";
    EXPECT_EQ(view.taskList, Loc("Hide Task List"));
    EXPECT_EQ(view.changes, Loc("Show Changes"));
    EXPECT_FALSE(view.acceptResult);
    EXPECT_FALSE(view.next);
    EXPECT_FALSE(view.combine);
    EXPECT_EQ(view.queue, Loc("Pause Queue"));
    EXPECT_FALSE(view.stopAll);

    h.model.projects.set({project(200, "web")});
    h.put({task(1, TaskState::reviewReady), task(2, TaskState::running, 1)});
    h.model.showSidebar.set(false);
    h.model.showInspector.set(true);
    HostSettings paused;
    paused.queuePaused = true;
    h.model.settings.set(paused);
    // Taken again because the first view was built before the projects, tasks, panels and settings
    // were changed.
    view = menuCommands(h.model);
    EXPECT_TRUE(view.newGroup);
    EXPECT_EQ(view.taskList, Loc("Show Task List"));
    EXPECT_EQ(view.changes, Loc("Show Changes")) << "no task on screen to show the inspector beside";
    EXPECT_TRUE(view.next);
    EXPECT_TRUE(view.combine) << "the first project";
    EXPECT_EQ(view.queue, Loc("Resume Queue"));
    EXPECT_TRUE(view.stopAll);

    struct Case {
        std::optional<int> selected;
        bool accept;
    };
    // Accepting follows the selected task: it is on for task 1, which is ready for review, and off
    // for task 2, which is still running, and for no selection. The failure text prints 0 for the
    // case without a selection.
    for (const auto& c : {Case{std::nullopt, false}, Case{1, true}, Case{2, false}}) {
        h.model.select(c.selected ? std::optional(id(*c.selected)) : std::nullopt);
        EXPECT_EQ(menuCommands(h.model).acceptResult, c.accept) << c.selected.value_or(0);
    }
}

TEST(MenuCommands, NextTaskThatNeedsYouPicksTheFirstOtherTask) {
    const std::vector<TaskRecord> three = {task(1, TaskState::reviewReady), task(2, TaskState::reviewReady),
                                           task(3, TaskState::reviewReady)};
    struct Case {
        std::vector<TaskRecord> needsYou;
        std::optional<UUID> selection;
        std::optional<UUID> next;
    };
    // The search starts at the front of the list and passes over the selected task: with all three
    // waiting, selecting 1 gives 2 and selecting 2 gives 1, not 3. A selected task that is the
    // only one waiting is returned itself, and an empty list gives nothing.
    const Case cases[] = {
        {{}, id(1), std::nullopt}, {{three[0]}, id(1), id(1)}, {three, std::nullopt, id(1)},
        {three, id(1), id(2)},     {three, id(2), id(1)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(nextThatNeedsYou(c.needsYou, c.selection), c.next);
}

} // namespace
} // namespace fb::testing_app
