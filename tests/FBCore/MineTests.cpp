/*
 * Pins down how a group of seats is built, described, and written to and read back from JSON. The
 * seat and group helpers supply valid objects with fixed inputs, and each test changes just the
 * fields it is about. Tables of cases hold the exact wording shown to the user, so a changed label
 * fails here. The JSON tests go both ways: whole objects must survive the round trip, and
 * documents with a required key gone or an unknown name must throw DecodeError.
 */
#include "FBCore/Mine.hpp"

#include <gtest/gtest.h>

namespace fb {
namespace {

// The half second is exact in a double, so dates can be compared with equality, and a round trip
// that cut them to whole seconds would fail.
const Date mineNow{700000000.5};

MineSeat seat(MineRole role, std::int64_t number, AgentKind agent = AgentKind::codex, std::string model = "",
              double budget = 0) {
    return MineSeat::make(role, number, agent, std::move(model), "high", budget);
}

// The default seats are built anew on each call and get new ids, so a test that compares a whole
// group has to keep hold of the one it serialised. The group's own two ids are fixed, which lets
// the short id be checked against a literal.
MineGroup group(std::vector<MineSeat> seats = {seat(MineRole::lead, 0), seat(MineRole::foreman, 0),
                                               seat(MineRole::miner, 1)}) {
    return MineGroup::make(*UUID::parse("3F2A9C1B-0000-4000-8000-000000000000"),
                           *UUID::parse("00000000-1111-4222-8333-444444444444"), "Parser", "Write a parser",
                           std::move(seats), 15, AccessMode::supervised, mineNow);
}

TEST(Mine, RolesAndPhases) {
    EXPECT_EQ(label(MineRole::lead), "Lead");
    EXPECT_EQ(label(MineRole::miner), "Miner");
    EXPECT_EQ(
        explanation(MineRole::foreman),
        "Turns the design into assignments, reports progress and helps the review. Does not edit files.");
    EXPECT_EQ(id(MineRole::foreman), "foreman");

    struct Case {
        MinePhase phase;
        std::string_view label;
        int stage;
    } cases[] = {
        {MinePhase::design, "Designing", 0},      {MinePhase::dispatch, "Assigning work", 1},
        {MinePhase::mining, "Mining", 2},         {MinePhase::report, "Writing the round up", 3},
        {MinePhase::review, "Lead reviewing", 3}, {MinePhase::userReview, "Ready for your review", 4},
        {MinePhase::wrapUp, "Wrapping up", 4},    {MinePhase::done, "Done", 4},
    };
    // Has to stop the test on a mismatch, because the loop uses the table's index to read
    // allCases. The table must list the phases in the order of allCases.
    ASSERT_EQ(allCases<MinePhase>().size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(allCases<MinePhase>()[i], cases[i].phase);
        EXPECT_EQ(label(cases[i].phase), cases[i].label);
        // Stages are not phase positions: report and review share stage 3, and userReview, wrapUp
        // and done share stage 4.
        EXPECT_EQ(stage(cases[i].phase), cases[i].stage) << cases[i].label;
    }
}

TEST(Mine, SeatInitialiserAndJson) {
    MineSeat s = seat(MineRole::miner, 2, AgentKind::claude, "opus", 5);
    EXPECT_EQ(s.spent, 0);
    EXPECT_FALSE(s.benched);
    EXPECT_NE(s.id, seat(MineRole::miner, 2).id);
    Json j = toJson(s, DateChannel::wire);
    // Unset optional fields are left out, not written as null. The key count then catches any
    // field that is added to or dropped from the format unnoticed.
    EXPECT_FALSE(j.contains("task"));
    EXPECT_FALSE(j.contains("counted"));
    EXPECT_EQ(j.size(), 12u);
    EXPECT_EQ(fromJson<MineSeat>(j, DateChannel::wire), s);
    // This seat's list of past tasks is empty, yet its key is still required: a missing list is an
    // error, not an empty one.
    j.erase("past");
    EXPECT_THROW(fromJson<MineSeat>(j, DateChannel::wire), DecodeError);
}

TEST(Mine, SeatNamesAndBudgets) {
    // The number shows only in a miner's name; the lead's 4 is ignored.
    EXPECT_EQ(seat(MineRole::lead, 4).name(), "Lead");
    EXPECT_EQ(seat(MineRole::foreman, 0).name(), "Foreman");
    EXPECT_EQ(seat(MineRole::miner, 12).name(), "Miner 12");

    // A budget counts only when it is above zero and the seat's agent and model can have one: 5 on
    // a "-free" opencode model, an "ollama:" model or the mock agent gives hasBudget false. The
    // text is formatted regardless, so -1 still reads "-1%". Its unit depends on the agent: a
    // multiple of output for dsh, dollars for other paid seats, a percentage for the rest. Dollars
    // show cents only when there are some: 2.5 gives "$2.50", 1 gives "$1".
    struct Case {
        AgentKind agent;
        std::string model;
        double budget;
        bool paid, hasBudget;
        std::string budgetText;
    } cases[] = {
        {AgentKind::claude, "", 5, false, true, "5%"},
        {AgentKind::codex, "gpt-5", 2.5, false, true, "2.5%"},
        {AgentKind::codex, "", 0, false, false, "0%"},
        {AgentKind::dsh, "", 3, true, true, "3× output"},
        {AgentKind::dsh, "flash", 2.5, true, true, "2.5× output"},
        {AgentKind::opencode, "x/y-free", 5, false, false, "5%"},
        {AgentKind::opencode, "x/y", 2.5, true, true, "$2.50"},
        {AgentKind::gcode, "ollama:qwen3", 5, false, false, "5%"},
        {AgentKind::gcode, "anthropic:claude", 1, true, true, "$1"},
        {AgentKind::mock, "", 5, false, false, "5%"},
        {AgentKind::claude, "", -1, false, false, "-1%"},
        {AgentKind::claude, "", std::nan(""), false, false, ""},
    };
    for (const auto& c : cases) {
        MineSeat s = seat(MineRole::miner, 1, c.agent, c.model, c.budget);
        std::string what = std::string(rawValue(c.agent)) + " " + c.model + " " + std::to_string(c.budget);
        EXPECT_EQ(s.paid(), c.paid) << what;
        EXPECT_EQ(s.hasBudget(), c.hasBudget) << what;
        // Empty marks the not-a-number row, whose wording is left open; only its paid and
        // hasBudget results are checked.
        if (!c.budgetText.empty()) {
            EXPECT_EQ(s.budgetText(), c.budgetText) << what;
        }
    }

    MineSeat deep = seat(MineRole::miner, 1, AgentKind::dsh, "", 3);
    deep.spent = 0.4;
    EXPECT_EQ(deep.spentText(), "0.4×");
    MineSeat paid = seat(MineRole::miner, 1, AgentKind::opencode, "x", 5);
    paid.spent = 1.25;
    EXPECT_EQ(paid.spentText(), "$1.25");
    EXPECT_EQ(MineSeat::budgetLabel(5, false), "5%");
    EXPECT_EQ(MineSeat::budgetLabel(5, true), "$5");
}

TEST(Mine, ReportTitlesAndJson) {
    using K = MineReport::Kind;
    struct Case {
        K kind;
        std::string_view raw, title;
    } cases[] = {
        {K::plan, "plan", "Design"},
        {K::assignments, "assignments", "Assignments"},
        {K::progress, "progress", "Progress report"},
        {K::round, "round", "Round report"},
        {K::review, "review", "Review"},
        {K::user, "user", "Sent back"},
        {K::final, "final", "Project progress"},
        {K::system, "system", ""},
    };
    for (const auto& c : cases) {
        auto r = MineReport::make(c.kind, 2, "Lead", "text", mineNow);
        EXPECT_EQ(r.title(), c.title);
        Json j = toJson(r, DateChannel::wire);
        EXPECT_EQ(j["kind"], c.raw);
        EXPECT_EQ(fromJson<MineReport>(j, DateChannel::wire), r);
    }
    Json j = toJson(MineReport::make(K::plan, 1, "Lead", "x", mineNow), DateChannel::store);
    // An unknown kind must throw, not fall back to one of the known kinds.
    j["kind"] = "summary";
    EXPECT_THROW(fromJson<MineReport>(j, DateChannel::store), DecodeError);
}

TEST(Mine, GroupInitialiserAndJson) {
    MineGroup g = group();
    EXPECT_EQ(g.phase, MinePhase::design);
    EXPECT_EQ(g.round, 1);
    EXPECT_EQ(g.roundCap, 5);
    EXPECT_EQ(g.createdAt, mineNow);
    EXPECT_EQ(g.updatedAt, mineNow);
    Json j = toJson(g, DateChannel::wire);
    EXPECT_EQ(j.size(), 26u);
    for (auto channel : {DateChannel::store, DateChannel::wire})
        EXPECT_EQ(fromJson<MineGroup>(toJson(g, channel), channel), g);

    // Fills the fields that a new group leaves unset, so that the second round trip covers them on
    // both channels as well.
    g.reports.push_back(MineReport::make(MineReport::Kind::plan, 1, "Lead", "Design", mineNow));
    g.result = ResultInfo{"a", "b", 1, 2, 3};
    g.verification = Verification::make("make", "b", "/log", mineNow);
    g.lastReportAt = mineNow;
    g.endedAt = mineNow;
    g.seats[2].task = UUID::random();
    g.owed = MineRedesign{"Start over. Keep the tests.", false};
    for (auto channel : {DateChannel::store, DateChannel::wire})
        EXPECT_EQ(fromJson<MineGroup>(toJson(g, channel), channel), g);

    const MineGroup fresh = group();
    Json base = toJson(fresh, DateChannel::wire);
    // Each pass removes one key from a new copy of the complete document, so the error can only
    // come from that key.
    for (auto key : {"unread", "baseRef", "revision", "nudged", "reportMinutes", "seats"}) {
        Json missing = base;
        missing.erase(key);
        EXPECT_THROW(fromJson<MineGroup>(missing, DateChannel::wire), DecodeError) << key;
    }
    // Optional fields may be null or missing altogether; both read as unset, and the result equals
    // the group that was serialised.
    Json tolerated = base;
    tolerated["result"] = nullptr;
    tolerated.erase("endedAt");
    tolerated.erase("owed");
    EXPECT_EQ(fromJson<MineGroup>(tolerated, DateChannel::wire), fresh);
    Json badSeat = base;
    // A fault inside one seat fails the whole group; the seat is not dropped or repaired.
    badSeat["seats"][1].erase("past");
    EXPECT_THROW(fromJson<MineGroup>(badSeat, DateChannel::wire), DecodeError);
    Json badPhase = base;
    // Phase names must match exactly, so this spelling of userReview is refused.
    badPhase["phase"] = "user_review";
    EXPECT_THROW(fromJson<MineGroup>(badPhase, DateChannel::wire), DecodeError);
}

TEST(Mine, SeatsAndTasksOfAGroup) {
    // The seats go in out of order, and two miners share number 2. Sorting by number must keep
    // those two in the order given, so m3, lead, m1, m2a, m2b comes out as m1, m2a, m2b, m3.
    MineSeat lead = seat(MineRole::lead, 0), m3 = seat(MineRole::miner, 3), m1 = seat(MineRole::miner, 1),
             m2a = seat(MineRole::miner, 2), m2b = seat(MineRole::miner, 2);
    MineGroup g = group({m3, lead, m1, m2a, m2b});
    ASSERT_TRUE(g.lead());
    EXPECT_EQ(g.lead()->id, lead.id);
    EXPECT_EQ(g.foreman(), std::nullopt);
    std::vector<UUID> order;
    for (const auto& m : g.miners())
        order.push_back(m.id);
    EXPECT_EQ(order, (std::vector<UUID>{m1.id, m2a.id, m2b.id, m3.id}));
    EXPECT_TRUE(group({lead}).miners().empty());

    UUID a = UUID::random(), b = UUID::random(), c = UUID::random(), d = UUID::random();
    // Ids are gathered seat by seat, the current task before the past ones: a and b from the lead,
    // then c and d from the miner, which has no current task.
    MineSeat withTask = seat(MineRole::lead, 0), withPast = seat(MineRole::miner, 1);
    withTask.task = a;
    withTask.past = {b};
    withPast.past = {c, d};
    EXPECT_EQ(group({withTask, withPast}).taskIDs(), (std::vector<UUID>{a, b, c, d}));
}

TEST(Mine, GroupStatus) {
    // Done outranks paused, and paused outranks the phase. A paused group reads "Stopped" only
    // with the note "Stopped by you."; another note, or none, gives "Needs attention". The round
    // appears in the mining label alone. needsYou holds for a paused group that is not done and
    // for userReview; isActive holds for the phases that are neither paused, done nor waiting in
    // userReview.
    struct Case {
        MinePhase phase;
        bool paused;
        std::string note;
        std::int64_t round;
        std::string label;
        bool needsYou, active;
    } cases[] = {
        {MinePhase::mining, true, "Stopped by you.", 1, "Stopped", true, false},
        {MinePhase::mining, true, "The lead sent the work back 5 times.", 1, "Needs attention", true, false},
        {MinePhase::done, true, "Stopped by you.", 1, "Done", false, false},
        {MinePhase::mining, false, "", 3, "Mining · round 3", false, true},
        {MinePhase::userReview, true, "", 1, "Needs attention", true, false},
        {MinePhase::userReview, false, "", 1, "Ready for your review", true, false},
        {MinePhase::design, false, "", 2, "Designing", false, true},
        {MinePhase::review, false, "", 2, "Lead reviewing", false, true},
        {MinePhase::wrapUp, false, "", 2, "Wrapping up", false, true},
        {MinePhase::done, false, "", 2, "Done", false, false},
    };
    for (const auto& c : cases) {
        MineGroup g = group();
        g.phase = c.phase;
        g.paused = c.paused;
        g.note = c.note;
        g.round = c.round;
        EXPECT_EQ(g.statusLabel(), c.label);
        EXPECT_EQ(g.needsYou(), c.needsYou) << c.label;
        EXPECT_EQ(g.isActive(), c.active) << c.label;
    }
    // The first eight digits of the group's id, in lower case although the helper parses them in
    // upper case.
    EXPECT_EQ(group().shortID(), "3f2a9c1b");
}

} // namespace
} // namespace fb
