/*
 * Checks how the window's width is shared between the task list, the middle column and the
 * inspector. One function works out the widths, another decides which side column gives way when
 * there is no room, and SideColumnFit remembers that choice from call to call so the column can
 * come back. Divider drags, the toolbar widths and the choice of middle page follow. Pairs of
 * switches name the task list first and the inspector second.
 */
#include "ViewModelFixture.hpp"

#include "FernbrightMac/Core/ColumnWidths.hpp"

namespace fb::testing_app {
namespace {

TEST(Workbench, ColumnWidths) {
    struct Case {
        double window, sidebar, inspector;
        bool sidebarShown, inspectorShown;
        ColumnWidths widths;
    };
    // Each side column shown costs one more point for its divider: 1600 − 300 − 420 − 2 leaves
    // 878. The inspector may take what is left after the task list and 440 for the middle,
    // dividers included. At 1004 that is 1004 − 264 − 440 = 300, its least width; at 1003 it would
    // be 299, so it goes. The task list is not narrowed for the middle's sake, as the last row
    // shows with 119 left.
    const Case cases[] = {
        {1600, 300, 420, true, true, {300, 878, 420}},
        {1000, 264, 700, false, true, {0, 439, 560}},
        {1000, 200, 420, true, false, {264, 735, 0}},
        {1004, 264, 420, true, true, {264, 438, 300}},
        // Where the inspector would leave the middle column less than it keeps, it gives way.
        {1003, 264, 420, true, true, {264, 738, 0}},
        {860, 264, 420, true, true, {264, 595, 0}},
        {860, 264, 420, false, true, {0, 439, 420}},
        {500, 380, 420, true, true, {380, 119, 0}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(columnWidths(c.window, c.sidebar, c.inspector, c.sidebarShown, c.inspectorShown), c.widths)
            << c.window;
}

TEST(Workbench, TheInspectorGivesWayUnlessTheUserJustTurnedItOn) {
    struct Case {
        const char* name;
        double window, sidebar;
        SideColumns on;
        bool turnedOn;
        SideColumns kept;
    };
    // The same sum decides here: 1100 − 380 − 440 is 280, under the 300 the inspector needs. When
    // the inspector was just turned on, the task list goes instead, as hiding what the user asked
    // for would make the switch seem dead.
    const Case cases[] = {
        {"room for both", 1180, 264, {true, true}, false, {true, true}},
        {"the smallest window", 860, 264, {true, true}, false, {true, false}},
        {"a wide task list", 1100, 380, {true, true}, false, {true, false}},
        {"the inspector just turned on", 860, 264, {true, true}, true, {false, true}},
        {"the task list hidden", 860, 264, {false, true}, false, {false, true}},
        {"the inspector off", 860, 264, {true, false}, true, {true, false}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(fitSideColumns(c.window, c.sidebar, c.on, c.turnedOn), c.kept) << c.name;
}

// The fitter tells the user's changes from its own by comparing the switches it is given with
// those it last returned. A switch that differs was moved by the user.
TEST(Workbench, AColumnThatGaveWayComesBackWithTheRoomAndOneTheUserHidStaysHidden) {
    // Each step: the window's width, the switches as the user left them, and the switches fitted.
    struct Step {
        double window;
        SideColumns on, shown;
    };
    struct Case {
        const char* name;
        SideColumns start;
        std::vector<Step> steps;
    };
    // In the first case the task list is off at 1180 only because the fitter turned it off at 860,
    // so it comes back. In the third the user turned it off, so it stays off at every width.
    // Turning on a column that gave way makes the other one give way, as in the fourth and sixth
    // cases.
    const Case cases[] = {
        {"the task list gave way to the inspector turned on",
         {true, false},
         {{860, {true, true}, {false, true}},
          {1180, {false, true}, {true, true}},
          {860, {true, true}, {false, true}},
          {1180, {false, true}, {true, true}}}},
        {"the inspector gave way to the smallest window",
         {true, true},
         {{860, {true, true}, {true, false}},
          {1000, {true, false}, {true, false}},
          {1004, {true, false}, {true, true}}}},
        {"the user hid the task list",
         {true, true},
         {{1180, {false, true}, {false, true}},
          {860, {false, true}, {false, true}},
          {1180, {false, true}, {false, true}}}},
        {"the user turned on the inspector that gave way",
         {true, true},
         {{860, {true, true}, {true, false}}, {860, {true, true}, {false, true}}}},
        {"the task list back with the inspector off, then hidden by the user",
         {true, false},
         {{860, {true, true}, {false, true}},
          {860, {false, false}, {true, false}},
          {860, {false, false}, {false, false}},
          {1180, {false, false}, {false, false}}}},
        {"the user turned the task list on where it gave way",
         {true, false},
         {{860, {true, true}, {false, true}},
          {860, {true, true}, {true, false}},
          {1180, {true, false}, {true, true}}}},
    };
    for (const auto& c : cases) {
        // One fitter goes through all the steps of a case, since each result depends on what it
        // remembers from the steps before.
        SideColumnFit fit(c.start);
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            const auto& step = c.steps[i];
            EXPECT_EQ(fit.fit(step.window, 264, step.on, true), step.shown) << c.name << ", step " << i;
        }
    }
    // Without an inspected task, the inspector that gave way waits for one and keeps its switch off.
    SideColumnFit fit({true, true});
    EXPECT_EQ(fit.fit(860, 264, {true, true}, true), (SideColumns{true, false}));
    EXPECT_EQ(fit.fit(1180, 264, {true, false}, false), (SideColumns{true, false}));
    EXPECT_EQ(fit.fit(1180, 264, {true, false}, true), (SideColumns{true, true}));
}

TEST(Workbench, DividerDragsStartFromTheStoredWidthAndStayInRange) {
    struct Case {
        const char* name;
        double lower, upper, grows, stored;
        std::vector<double> translations, widths;
    };
    // A grows of 1 widens the column as the pointer moves right, and −1 as it moves left: 420 with
    // −100 gives 520. Results are held within the bounds, so 300 + 200 stops at 380. A stored
    // width below the range is not raised before the drag is added: 200 + 10 is 210, which becomes
    // 264, not 274.
    const Case cases[] = {
        {"task list right 50 then 200", 264, 380, 1, 300, {50, 200}, {350, 380}},
        {"inspector left 100", 300, 720, -1, 420, {-100}, {520}},
        {"inspector right 200", 300, 720, -1, 420, {200}, {300}},
        {"stored below range", 264, 380, 1, 200, {10}, {264}},
    };
    for (const auto& c : cases) {
        DividerDrag drag(c.lower, c.upper, c.grows);
        double width = c.stored;
        for (std::size_t i = 0; i < c.translations.size(); ++i) {
            width = drag.change(width, c.translations[i]);
            EXPECT_EQ(width, c.widths[i]) << c.name;
        }
        // Without the end, the next change could still count from the old drag's starting width.
        drag.end();
        EXPECT_EQ(drag.change(width, 0), width) << c.name << ": a new drag starts from the current width";
    }
}

TEST(Workbench, ToolbarWidthsAndInspectorAndPage) {
    EXPECT_EQ(languageSegmentsWidth(200), 133);
    EXPECT_EQ(languageSegmentsWidth(380), 249);
    EXPECT_EQ(modePickerWidth(AppLanguage::japanese), 290);
    EXPECT_EQ(modePickerWidth(AppLanguage::korean), 210);

    ScreenHarness h;
    // The switch stays on for the rest of this test, so whether the inspector shows depends only
    // on what is selected.
    h.model.showInspector.set(true);
    EXPECT_FALSE(inspectorShown(h.model)) << "nothing inspected";
    EXPECT_EQ(middlePage(h.model), MiddlePage::composer);
    h.put({task(1, TaskState::running)});
    h.model.select(id(1));
    EXPECT_TRUE(inspectorShown(h.model)) << "shown in simple mode too";
    EXPECT_EQ(middlePage(h.model), MiddlePage::task);
    h.put({group(7, MinePhase::mining)});
    h.model.select(std::nullopt);
    h.model.selectGroup(id(7));
    EXPECT_EQ(middlePage(h.model), MiddlePage::group);
    EXPECT_FALSE(inspectorShown(h.model)) << "a group without a lead task";
}

} // namespace
} // namespace fb::testing_app
