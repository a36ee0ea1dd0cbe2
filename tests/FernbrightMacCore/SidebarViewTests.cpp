/*
 * Checks what the sidebar shows for a given set of tasks: its sections, their counts, the paging
 * of finished work, the text filter and the flags for the buttons. Most tests fill the model of a
 * ScreenHarness, call sidebar() with a filter state and a fixed time, and compare the view that
 * comes back. A view describes the model as it was at that call, so the tests ask for a new one
 * after changing the model or the SidebarState. The filter rule is also tested on its own through
 * shown().
 */
#include "ViewModelFixture.hpp"

#include "FernbrightMac/Core/SidebarView.hpp"

namespace fb::testing_app {
namespace {

const Date sidebarStart = Date::fromUnixSeconds(1'800'000'000);

// Reduces each section to its title's localization key and its count, such as "Done 1", so one
// comparison covers the order, the titles and the counts together, whatever the language.
std::vector<std::string> keys(const SidebarView& view) {
    std::vector<std::string> out;
    for (const auto& s : view.sections)
        out.push_back(s.title.loc.key + " " + std::to_string(s.count));
    return out;
}

// Takes the record by value and returns the changed copy, so the caller's record keeps its
// project.
TaskRecord in(int project, TaskRecord t) {
    t.projectID = id(project);
    return t;
}

TEST(Sidebar, LayoutByModeAndProjectCount) {
    struct Case {
        ViewMode mode;
        int projects;
        std::vector<std::string> sections;
    };
    // Of the four tasks below, the one ready for review is counted under "Needs you" and not again
    // under its project: alpha has three tasks but shows 2. Project sections need at least two
    // projects and a mode above simple; otherwise the rest is split into "In progress" and "Done".
    // Gamma has no task and gets no section.
    const Case cases[] = {
        {ViewMode::simple, 2, {"Needs you 1", "In progress 2", "Done 1"}},
        {ViewMode::pro, 1, {"Needs you 1", "In progress 2", "Done 1"}},
        {ViewMode::pro, 2, {"Needs you 1", "beta 1", "alpha 2"}},
        {ViewMode::expert, 3, {"Needs you 1", "beta 1", "alpha 2"}},
    };
    for (const auto& c : cases) {
        ScreenHarness h;
        std::vector<Project> projects{project(101, "beta"), project(100, "alpha"), project(102, "gamma")};
        // Cuts the list from its end: one project leaves only beta, two leave beta and alpha. With
        // one project the alpha tasks point at a project the model does not know, and they must
        // still be counted.
        projects.resize(std::size_t(c.projects));
        h.model.projects.set(projects);
        h.model.setMode(c.mode);
        auto doneAlpha = in(100, task(4, TaskState::failed, 1));
        h.put({in(100, task(1, TaskState::reviewReady)), in(100, task(2, TaskState::running, 5)),
               in(101, task(3, TaskState::queued, 3)), doneAlpha});
        auto view = sidebar(h.model, {}, sidebarStart);
        EXPECT_EQ(keys(view), c.sections) << rawValue(c.mode) << " " << c.projects;
        // Only the project layout has beta at index 1 and alpha at index 2. The section's key is
        // the project's id as text, not its name.
        if (c.projects >= 2 && c.mode != ViewMode::simple) {
            EXPECT_EQ(view.sections[2].tasks.front().id, id(2)) << "running before finished";
            EXPECT_EQ(view.sections[1].key, id(101).string());
        }
        EXPECT_EQ(view.controls, c.mode == ViewMode::expert);
    }
}

// Twelve finished tasks show at first, and each showMore() adds up to thirty. With 50 tasks the
// rows go 12, 42, 50, and the offer for more goes 30, 8, none, because 50 - 12 = 38 is capped at
// 30 and 50 - 42 = 8 is not.
TEST(Sidebar, DonePagesByThirtyAndAFilterThatRemovesOneDropsTheTotal) {
    auto finished = [](int count) {
        std::vector<TaskRecord> tasks;
        for (int n = 1; n <= count; ++n) {
            auto t = task(n, TaskState::stopped);
            t.endedAt = Date{double(n)};
            t.branch = "fern/" + std::to_string(n);
            tasks.push_back(t);
        }
        return tasks;
    };
    struct Step {
        std::int64_t rows, count;
        std::optional<std::int64_t> more;
    };
    struct Case {
        const char* name;
        int tasks;
        std::string query;
        std::vector<Step> steps;
    };
    // The count is the number of tasks that pass the filter, not the number of rows: "FERN/"
    // matches all fifty without regard to case and keeps 50, while "fern/50" matches one branch
    // and drops the count to 1.
    const Case cases[] = {
        {"12 fit", 12, "", {{12, 12, std::nullopt}}},
        {"13", 13, "", {{12, 13, 1}, {13, 13, std::nullopt}}},
        {"50", 50, "", {{12, 50, 30}, {42, 50, 8}, {50, 50, std::nullopt}}},
        {"all of the first twelve match", 50, "FERN/", {{12, 50, 30}}},
        {"one of them does not", 50, "fern/50", {{1, 1, std::nullopt}}},
    };
    for (const auto& c : cases) {
        ScreenHarness h;
        // The query has an effect only in expert mode, so the two filter cases depend on this.
        h.model.setMode(ViewMode::expert);
        h.put(finished(c.tasks));
        SidebarState state{c.query};
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            auto view = sidebar(h.model, state, sidebarStart);
            // An assertion that stops the test, because the next line reads the first section.
            ASSERT_EQ(view.sections.size(), 1u) << c.name;
            const auto& done = view.sections[0];
            EXPECT_EQ(done.title, ViewText::app("Done"));
            EXPECT_EQ(std::int64_t(done.tasks.size()), c.steps[i].rows) << c.name << " step " << i;
            EXPECT_EQ(done.count, c.steps[i].count) << c.name << " step " << i;
            EXPECT_EQ(done.more, c.steps[i].more) << c.name << " step " << i;
            // Changes the state the next round passes to sidebar(), which is how a later step sees
            // a longer page.
            showMore(state);
        }
    }
}

TEST(Sidebar, FilterOnTitleOrBranchInExpertModeOnly) {
    auto t = task(1, TaskState::running);
    t.title = "Fix the ÉCRAN layout";
    t.branch = "fern/login-form";
    struct Case {
        ViewMode mode;
        std::string query;
        bool kept;
    };
    // Case is folded beyond ASCII, so "écran" finds "ÉCRAN". Spaces and tabs around the query are
    // trimmed, and a query of nothing else keeps every task, but a newline is not trimmed, so
    // "layout\n" matches nothing. Pro mode ignores the query.
    const Case cases[] = {
        {ViewMode::expert, "écran", true},     {ViewMode::expert, "LOGIN", true},
        {ViewMode::expert, "  \t", true},      {ViewMode::expert, " layout\t", true},
        {ViewMode::expert, "settings", false}, {ViewMode::pro, "settings", true},
        {ViewMode::expert, "layout\n", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(shown({t}, c.query, c.mode).size(), c.kept ? 1u : 0u)
            << rawValue(c.mode) << " '" << c.query << "'";
}

TEST(Sidebar, EmptyTextOnlyWithoutAnyTaskOrGroup) {
    ScreenHarness h;
    EXPECT_TRUE(sidebar(h.model, {}, sidebarStart).empty);
    auto archived = task(1, TaskState::stopped);
    archived.archived = true;
    auto seat = task(2, TaskState::running);
    // A task with a group is a seat of that group. While it runs it gets no row of its own, yet it
    // still keeps the sidebar from counting as empty.
    seat.group = id(50);
    auto asking = task(3, TaskState::waitingApproval);
    asking.group = id(50);
    h.put({archived, seat});
    auto view = sidebar(h.model, {}, sidebarStart);
    EXPECT_FALSE(view.empty);
    EXPECT_TRUE(view.sections.empty());
    // A seat that waits for approval does appear, since the user has to act on it. The archived
    // task and the running seat still add nothing to the count.
    h.put({archived, seat, asking});
    EXPECT_EQ(keys(sidebar(h.model, {}, sidebarStart)), std::vector<std::string>{"Needs you 1"});
}

TEST(Sidebar, NewTaskClearsBothSelectionsAndNewGroupNeedsAProject) {
    ScreenHarness h;
    auto t = task(1, TaskState::running);
    t.group = id(50);
    h.put({t});
    // Selecting a seat gives newTask() something to clear; both the task and the group selection
    // must be unset afterwards.
    h.model.select(t.id);
    auto before = sidebar(h.model, {}, sidebarStart);
    EXPECT_FALSE(before.newTaskSelected);
    EXPECT_FALSE(before.canNewGroup);
    newTask(h.model);
    EXPECT_EQ(h.model.selection(), std::nullopt);
    EXPECT_EQ(h.model.groupSelection(), std::nullopt);
    EXPECT_TRUE(sidebar(h.model, {}, sidebarStart).newTaskSelected);
    h.model.projects.set({project(200, "web")});
    EXPECT_TRUE(sidebar(h.model, {}, sidebarStart).canNewGroup);
}

} // namespace
} // namespace fb::testing_app
