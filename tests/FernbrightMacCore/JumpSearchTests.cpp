/*
 * Checks the palette that jumps to a task: what jumpMatches finds for a query, how it ranks the
 * hits, and what jumpTo does to the selection. Tests fill a ScreenHarness with hand-made tasks,
 * run queries against its model and compare the result order, not just the set. A query's words
 * may each match in a different place: title, project name or branch. Ranking comes before the cut
 * to twelve rows, and jumpTo closes the palette whether or not it gets a task.
 */
#include "ViewModelFixture.hpp"

#include "FernbrightMac/Core/JumpSearch.hpp"

namespace fb::testing_app {
namespace {

// Reads a task's number back from the last byte of its id, keeping the order, so an expected list
// such as {3, 1} checks ranking as well as membership.
std::vector<int> numbers(const std::vector<TaskRecord>& tasks) {
    std::vector<int> out;
    for (const auto& t : tasks)
        out.push_back(t.id.bytes[15]);
    return out;
}

TEST(JumpPalette, MatchesEveryWordInPoolOrder) {
    ScreenHarness h;
    h.model.projects.set({project(200, "Fern Web"), project(201, "sync")});
    auto make = [](int n, TaskState state, std::string title, std::string branch, int projectN,
                   double created) {
        auto t = task(n, state, created);
        t.title = std::move(title);
        t.branch = std::move(branch);
        t.projectID = id(projectN);
        t.endedAt = Date{created};
        return t;
    };
    // The empty query must give 3, 4, 2, 1. That is neither the order put here nor the order of
    // the dates 10, 5, 7 and 1, so a plain copy or a sort by date would fail.
    h.put({
        make(1, TaskState::stopped, "Fix the login form", "fern/login", 200, 10),
        make(2, TaskState::running, "Speed up sync", "fern/sync-speed", 201, 5),
        make(3, TaskState::reviewReady, "Login\tscreen", "fern/LOGIN-2", 200, 7),
        make(4, TaskState::queued, "Docs", "fern/docs", 77, 1),
    });
    struct Case {
        std::string query;
        std::vector<int> found;
    };
    // For "web login", "web" comes from the project name Fern Web and "login" from the title.
    // "sync speed" finds "Speed up sync", so word order is free, and a tab separates words as a
    // space does. Task 4 is found although its project 77 is not in the model.
    const Case cases[] = {
        {"", {3, 4, 2, 1}}, {"   ", {3, 4, 2, 1}}, {"LOGIN", {3, 1}},      {"web login", {3, 1}},
        {"form fern", {1}}, {"sync speed", {2}},   {"login\tscreen", {3}}, {"login screen", {3}},
        {"docs", {4}},      {"nothing", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(numbers(jumpMatches(h.model, c.query)), c.found) << "'" << c.query << "'";
}

TEST(JumpPalette, TitleMatchesComeBeforeProjectAndBranchMatches) {
    // Return takes the top row, so a task whose title holds the words must not sit below one found
    // only through its branch or project.
    ScreenHarness h;
    h.model.projects.set({project(200, "Bench")});
    std::vector<TaskRecord> tasks;
    // These thirteen hold "echo" in the title but a "b" only in the branch's ending, so they match
    // "echo B" in the weaker way.
    for (int n = 1; n <= 13; ++n) {
        auto t = task(n, TaskState::queued, n);
        t.title = "@ask echo D" + std::to_string(n);
        t.branch = "fern/ask-echo-d" + std::to_string(n) + "-b";
        tasks.push_back(std::move(t));
    }
    auto b = task(14, TaskState::queued, 14);
    b.title = "@ask echo B";
    b.branch = "fern/ask-echo-b";
    tasks.push_back(b);
    // Created at 0, this task leads the pool. Its "b" comes only from the project name Bench, so
    // it must still rank below task 14.
    auto inProject = task(15, TaskState::queued, 0);
    inProject.title = "Echo it";
    inProject.projectID = id(200);
    tasks.push_back(inProject);
    h.put(tasks);

    // All fifteen tasks match and twelve are kept. Task 14 is the newest, last in the pool's
    // order, so cutting before ranking would lose it.
    auto found = numbers(jumpMatches(h.model, "echo B"));
    ASSERT_EQ(found.size(), 12u);
    EXPECT_EQ(found[0], 14);
    EXPECT_EQ(found[1], 15); // the rest keep the pool's order
    EXPECT_EQ(found[2], 1);
}

TEST(JumpPalette, WholeWordsOfTheTitleComeFirstAndTheBranchsGeneratedTailIsNotSearched) {
    ScreenHarness h;
    auto make = [](int n, std::string title, std::string branch, std::int64_t attempt = 1) {
        auto t = task(n, TaskState::queued, n);
        t.id.bytes[0] = 0xab; // the id, and so the branch's generated tail, begins with "ab"
        t.title = std::move(title);
        t.branch = std::move(branch);
        t.attempt = attempt;
        return t;
    };
    // The six digits ab0000 go with an id that begins with 0xab, and the -r2 ending goes with an
    // attempt of 2. Task 6 has no such tail.
    h.put({
        make(1, "@write echo-b.txt=x", "fern/write-echo-b-txt-x-ab0000"),
        make(2, "@ask echo B", "fern/ask-echo-b-ab0000"),
        make(3, "Docs", "fern/docs-ab0000"),
        make(4, "Notes", "fern/notes-ab0000-r2", 2),
        make(5, "Fix the login, then docs", "fern/fix-ab0000"),
        make(6, "Table", "fern/table-b"),
    });
    struct Case {
        std::string query;
        std::vector<int> found;
    };
    const Case cases[] = {
        {"echo B", {2, 1}},  // whole words before words inside longer ones
        {"b", {2, 1, 6}},    // never through the hexadecimal tail of 3, 4 or 5
        {"ab0000", {}},      // the tail is the engine's, not the user's
        {"r2", {}},          // nor the attempt's mark
        {"login docs", {5}}, // punctuation beside a word keeps it whole
        {"docs", {3, 5}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(numbers(jumpMatches(h.model, c.query)), c.found) << "'" << c.query << "'";
}

TEST(JumpPalette, ThirteenMatchesShowTheFirstTwelveAndGoingSelects) {
    ScreenHarness h;
    std::vector<TaskRecord> tasks;
    for (int n = 1; n <= 13; ++n)
        tasks.push_back(task(n, TaskState::queued, n));
    h.put(tasks);
    auto found = jumpMatches(h.model, "task");
    EXPECT_EQ(found.size(), 12u);
    EXPECT_EQ(found.front().id, id(1));
    EXPECT_EQ(found.back().id, id(12));

    // Task 13 is outside the twelve found, so seeing it still selected shows that jumping to
    // nothing leaves the selection alone instead of clearing it or taking the top row.
    h.model.select(id(13));
    h.model.palette.set(true);
    jumpTo(h.model, std::nullopt);
    EXPECT_FALSE(h.model.palette());
    EXPECT_EQ(h.model.selection(), id(13));
    h.model.palette.set(true);
    jumpTo(h.model, found.front());
    EXPECT_FALSE(h.model.palette());
    EXPECT_EQ(h.model.selection(), id(1));
}

} // namespace
} // namespace fb::testing_app
