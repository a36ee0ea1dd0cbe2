/*
 * Checks what settling a finished task does to its miner's seat: the spending carried on it,
 * whether it is benched, and its short note. A row gives the seat a budget and earlier spending,
 * and a small function writes the task's own count into the record that the row's agent uses.
 * settleSeat adds the two and keeps the task's id in counted, by which a second call for the same
 * task can be told apart and changes nothing.
 */
#include "FBEngine/MineRecords.hpp"

#include <gtest/gtest.h>

namespace fb {
namespace {

struct SeatCase {
    std::string name;
    AgentKind agent;
    std::string model;
    double budget;
    // Spent before this task, so total is this plus the task's own count: 4 + 0.9 = 4.9.
    double seatSpent;
    /// The task's own count of what it spent, in the seat's units.
    std::function<void(TaskRecord&)> spent;
    double total;
    bool benched;
};

TEST(MineSeats, SpendingIsCountedOnceAndBenchesBelowTheAgentsThreshold) {
    // The inner functions capture by value because they are stored in the table and called after
    // these builders have returned.
    auto usage = [](double spent) {
        return [spent](TaskRecord& t) { t.budget = UsageBudget{5, spent, std::nullopt}; };
    };
    auto dollars = [](double spent) {
        return [spent](TaskRecord& t) {
            t.spend = SpendBudget::make(1);
            t.spend->spent = spent;
        };
    };
    // Spending is counted in whole answers, used divided by answer: 99,000 of 100,000 is 0.99.
    // With an answer size of 0, 256,000 is taken instead, so 128,000 gives 0.5.
    auto answers = [](std::int64_t used, std::int64_t answer) {
        return [used, answer](TaskRecord& t) {
            t.output = OutputBudget::make(1);
            t.output->used = used;
            t.output->answer = answer;
        };
    };
    // The threshold goes with the unit. 0.996 dollars of 1 leaves 0.004, under 0.005, and benches;
    // 0.99 leaves 0.01 and does not, though 0.01 of an answer is already too little.
    const SeatCase cases[] = {
        {"points left under 0.1", AgentKind::codex, "", 5, 0, usage(4.95), 4.95, true},
        {"points left at 0.2", AgentKind::codex, "", 5, 0, usage(4.8), 4.8, false},
        {"a hair under 0.1 left", AgentKind::claude, "", 5, 4, usage(0.9), 4.9, true},
        {"no budget never benches", AgentKind::codex, "", 0, 0, usage(99), 99, false},
        {"paid dollars under 0.005", AgentKind::opencode, "openrouter/x", 1, 0.5, dollars(0.496), 0.996,
         true},
        {"paid dollars at 0.01", AgentKind::opencode, "openrouter/x", 1, 0.5, dollars(0.49), 0.99, false},
        {"answers under 0.02", AgentKind::dsh, "m", 1, 0, answers(99'000, 100'000), 0.99, true},
        {"unknown answer size counts 256k", AgentKind::dsh, "m", 1, 0, answers(128'000, 0), 0.5, false},
        {"nothing metered", AgentKind::mock, "", 0, 0, [](TaskRecord&) {}, 0, false},
    };
    for (const auto& c : cases) {
        auto seat = MineSeat::make(MineRole::miner, 1, c.agent, c.model, "", c.budget);
        seat.spent = c.seatSpent;
        TaskRecord task;
        task.id = UUID::random();
        c.spent(task);
        mine::settleSeat(seat, task, "merged: 1 file, +1 \u22120. It said:\n  Done.");
        EXPECT_NEAR(seat.spent, c.total, 1e-9) << c.name;
        EXPECT_EQ(seat.benched, c.benched) << c.name;
        EXPECT_EQ(seat.note, c.benched ? "Merged: 1 file, +1 \u22120. Its budget is used up"
                                       : "Merged: 1 file, +1 \u22120")
            << c.name;
        EXPECT_EQ(seat.counted, task.id) << c.name;

        // A second settle of the same task changes nothing.
        MineSeat again = seat;
        mine::settleSeat(again, task, "made no changes");
        EXPECT_EQ(again, seat) << c.name;
    }
}

// Full stops at the start are skipped, and any later one ends the note, even inside a file name.
// The first letter is raised, also when it is not ASCII.
TEST(MineSeats, NotesEndAtTheFirstFullStop) {
    struct Case {
        std::string status, note;
    };
    const Case cases[] = {
        {"made no changes", "Made no changes"},
        {"its changes conflicted with work merged before it in docs/a.md, b.md, so they were left out. They "
         "are "
         "on the branch x",
         "Its changes conflicted with work merged before it in docs/a"},
        {"..did not finish: Failed", "Did not finish: Failed"},
        {"...", ""},
        {"\u00e9tait fini. x", "\u00c9tait fini"},
    };
    for (const auto& c : cases) {
        auto seat = MineSeat::make(MineRole::miner, 1, AgentKind::mock, "", "", 0);
        TaskRecord task;
        task.id = UUID::random();
        mine::settleSeat(seat, task, c.status);
        EXPECT_EQ(seat.note, c.note) << c.status;
    }
}

} // namespace
} // namespace fb
