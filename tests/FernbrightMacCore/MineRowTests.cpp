/*
 * Checks how Mine groups appear in the list: which ones are listed and in what order, how a row
 * looks in each phase, what its clock says and what its menu does. Times are offsets from one
 * fixed instant, t0, and the list and the clock take the current time as an argument, so no result
 * depends on the system clock. Rows and menus are computed from a group together with the model,
 * which supplies mode, projects and selection.
 */
#include "ViewModelFixture.hpp"

#include "FernbrightMac/Core/MineRow.hpp"

namespace fb::testing_app {
namespace {

const Date t0 = Date::fromUnixSeconds(1'800'000'000);
constexpr double day = 86400;

// Makes a done group that finished `daysAgo` before t0. Without an end time, `updatedAt` carries
// that moment instead, to show that the list falls back on it.
MineGroup finishedGroup(int n, double daysAgo, bool withEnd = true) {
    auto g = group(n, MinePhase::done, t0.sinceReference - 10 * day);
    if (withEnd)
        g.endedAt = Date{t0.sinceReference - daysAgo * day};
    else
        g.updatedAt = Date{t0.sinceReference - daysAgo * day};
    return g;
}

TEST(MineRows, ListsGroupsUnderWayRecentOrSelected) {
    ScreenHarness h;
    h.put({group(1, MinePhase::mining), finishedGroup(2, 2), finishedGroup(3, 4),
           finishedGroup(4, 1.5, false), finishedGroup(5, 4, false)});
    auto ids = [&] {
        std::vector<UUID> out;
        for (const auto& g : listedGroups(h.model, t0))
            out.push_back(g.id);
        return out;
    };
    // The group under way comes first, then the finished ones, latest first: 1.5 days ago stands
    // before 2. Those finished 4 days ago are left out, whether the time comes from the end or
    // from the last update.
    EXPECT_EQ(ids(), (std::vector<UUID>{id(1), id(4), id(2)}));
    // Selecting an old group brings it back at its place by age, so the selection is not lost from
    // the list.
    h.model.selectGroup(id(3));
    EXPECT_EQ(ids(), (std::vector<UUID>{id(1), id(4), id(2), id(3)}));
    h.model.selectGroup(std::nullopt);
    h.model.showArchived.set(true);
    EXPECT_EQ(ids().size(), 5u);
}

TEST(MineRows, RowsByPhase) {
    auto paused = [](MineGroup g) {
        g.paused = true;
        return g;
    };
    using I = Ink;
    struct Case {
        const char* name;
        MineGroup group;
        bool bold;
        // One ink for each stage: accent up to and including the current one, rest after it. The
        // current stage turns to warn when the group needs the user, so a pause in dispatch marks
        // the second.
        std::array<Ink, 5> track;
        ViewText status;
        Ink statusInk;
        std::vector<std::string> menu;
    };
    const Case cases[] = {
        {"mining",
         group(1, MinePhase::mining),
         false,
         {I::accent, I::accent, I::accent, I::rest, I::rest},
         ViewText::engine("Mining · round 1"),
         I::secondary,
         {"Stop", "—", "Delete… (disabled)"}},
        {"paused in dispatch",
         paused(group(1, MinePhase::dispatch)),
         true,
         {I::accent, I::warn, I::rest, I::rest, I::rest},
         ViewText::engine("Needs attention"),
         I::warn,
         {"Resume", "—", "Delete…"}},
        {"your review",
         group(1, MinePhase::userReview),
         true,
         {I::accent, I::accent, I::accent, I::accent, I::warn},
         ViewText::app("Your review"),
         I::warn,
         {"—", "Delete…"}},
        {"done",
         finishedGroup(1, 1),
         false,
         {I::accent, I::accent, I::accent, I::accent, I::accent},
         ViewText::engine("Done"),
         I::secondary,
         {"—", "Delete…"}},
    };
    ScreenHarness h;
    for (const auto& c : cases) {
        auto row = mineRow(h.model, c.group);
        EXPECT_EQ(row.bold, c.bold) << c.name;
        EXPECT_EQ(row.track, c.track) << c.name;
        EXPECT_EQ(row.status, c.status) << c.name;
        EXPECT_EQ(row.statusInk, c.statusInk) << c.name;
        std::vector<std::string> menu;
        for (const auto& item : mineMenu(h.model, c.group))
            menu.push_back(item.action == MineMenuItem::Action::divider
                               ? "—"
                               : item.label.key + (item.enabled ? "" : " (disabled)"));
        EXPECT_EQ(menu, c.menu) << c.name;
    }
    auto review = group(1, MinePhase::userReview);
    review.title = "Speed up sync";
    EXPECT_EQ(mineRow(h.model, review).accessibility,
              ViewText::app(Loc("Mine group %@, %@", "Speed up sync", "Ready for your review")));
}

TEST(MineRows, DetailLineAndClock) {
    ScreenHarness h;
    h.model.projects.set({project(200, "web")});
    auto g = group(1, MinePhase::mining, t0.sinceReference - 7200);
    g.round = 3;
    // Blank seats are enough, because the line only counts them.
    g.seats.resize(4);
    EXPECT_FALSE(mineRow(h.model, g).detail) << "simple mode";
    h.model.setMode(ViewMode::pro);
    EXPECT_EQ(mineRow(h.model, g).detail,
              (std::vector<ViewText>{ViewText::plain("web"), ViewText::app(Loc("%@ agents", 4)),
                                     ViewText::app(Loc("round %@", 3))}));
    // An unknown project is dropped from the line, which then begins with the number of agents.
    g.projectID = id(99);
    EXPECT_EQ(mineRow(h.model, g).detail->front(), ViewText::app(Loc("%@ agents", 4)));
    EXPECT_EQ(mineClock(g).text(t0), "2h");
    // For a finished group the clock runs from its end. Up to 9 seconds it says "now", and from 10
    // it counts.
    auto ended = finishedGroup(2, 0);
    EXPECT_EQ(mineClock(ended).text(Date{t0.sinceReference + 9}), "now");
    EXPECT_EQ(mineClock(ended).text(Date{t0.sinceReference + 10}), "10s");
}

TEST(MineRows, ChoosingAndMenuActions) {
    ScreenHarness h;
    RecordingDesktop desktop;
    auto g = group(1, MinePhase::mining);
    g.branch = "mine/sync";
    g.unread = true;
    h.put({g});
    h.put({task(5, TaskState::running)});
    // A task is selected first, to show that choosing a group clears it.
    h.model.select(id(5));
    chooseGroup(h.model, g.id);
    EXPECT_EQ(h.model.selection(), std::nullopt);
    EXPECT_EQ(h.model.groupSelection(), g.id);
    EXPECT_TRUE(mineRow(h.model, g).selected);
    // Runs each entry, the divider and the disabled Delete included, so `perform` itself has to
    // pass over what cannot be used.
    for (const auto& item : mineMenu(h.model, g))
        perform(item, g, h.model, desktop);
    EXPECT_EQ(desktop.calls, std::vector<std::string>{"copy mine/sync"});
    EXPECT_FALSE(h.model.deletingGroup()) << "a disabled delete does nothing";
    auto sent = h.sent();
    // Looks for the commands anywhere among those sent, so their order may change without breaking
    // the test.
    EXPECT_NE(std::find(sent.begin(), sent.end(), CommandOp{CommandOp::groupFlag{g.id, false}}), sent.end());
    EXPECT_NE(std::find(sent.begin(), sent.end(), CommandOp{CommandOp::groupStop{g.id}}), sent.end());
}

} // namespace
} // namespace fb::testing_app
