// Show or Hide Changes acts on what is on screen, not on a flag the screen may not show.
#include "ViewModelFixture.hpp"

#include "FernbrightMac/Core/ColumnWidths.hpp"
#include "FernbrightMac/Core/MenuCommands.hpp"

namespace fb::testing_app {
namespace {

TEST(ChangesToggle, ItHidesTheInspectorOnScreenAndOtherwiseShowsIt) {
    ScreenHarness h;
    h.put({task(1, TaskState::reviewReady)});
    struct Case {
        const char* name;
        std::optional<int> selected;
        bool flag;
        const char* title;
        bool flagAfter;
    };
    // The last case is the one a plain flip of the flag would get wrong: nothing is on screen
    // although the flag is on, so the command must say Show and leave the flag on.
    const Case cases[] = {
        {"shown beside a task", 1, true, "Hide Changes", false},
        {"hidden beside a task", 1, false, "Show Changes", true},
        {"on the composer, hidden", std::nullopt, false, "Show Changes", true},
        {"on the composer, where the flag alone says shown", std::nullopt, true, "Show Changes", true},
    };
    for (const auto& c : cases) {
        h.model.select(c.selected ? std::optional(id(*c.selected)) : std::nullopt);
        // Set after selecting, so that each case starts from its own flag and not from what the
        // case before left behind.
        h.model.showInspector.set(c.flag);
        EXPECT_EQ(menuCommands(h.model).changes, Loc(c.title)) << c.name;
        toggleChanges(h.model);
        EXPECT_EQ(h.model.showInspector(), c.flagAfter) << c.name;
    }

    // The flag is still on from the last case, so selecting a task is enough to bring the
    // inspector up.
    h.model.select(id(1));
    EXPECT_TRUE(inspectorShown(h.model)) << "the task brought on screen shows it";
    EXPECT_EQ(menuCommands(h.model).changes, Loc("Hide Changes"));
}

} // namespace
} // namespace fb::testing_app
