/*
 * Supplies the texts and derived answers that a Mine group, its seats and its reports give about
 * themselves. Labels, explanations, stages and titles come from constant tables indexed by enum
 * value, while the group's methods work out their answers from its seats, phase and pause flag on
 * each call. Nothing here changes a group, and seats are handed out as copies.
 */
#include "Mine.hpp"

#include "Budget.hpp"
#include "Unicode.hpp"

#include <algorithm>
#include <array>

namespace fb {

namespace {

struct RoleFacts {
    std::string_view label;
    std::string_view explanation;
};

// The rows must stand in the order of the enum's cases. The array takes its size from the enum, so
// a case added without a row would still compile and yield empty texts.
const RoleFacts& facts(MineRole role) {
    static constexpr std::array<RoleFacts, allCases<MineRole>().size()> table{{
        {"Lead", "Designs the task and reviews the result. Does not edit files."},
        {"Foreman",
         "Turns the design into assignments, reports progress and helps the review. Does not edit files."},
        {"Miner", "Does one part of the work in a worktree of its own."},
    }};
    return table[static_cast<std::size_t>(role)];
}

struct PhaseFacts {
    std::string_view label;
    int stage;
};

// Rows follow the enum's order here too. Several phases share a stage: both report and review are
// 3, and userReview, wrapUp and done are all 4.
const PhaseFacts& facts(MinePhase phase) {
    static constexpr std::array<PhaseFacts, allCases<MinePhase>().size()> table{{
        {"Designing", 0},
        {"Assigning work", 1},
        {"Mining", 2},
        {"Writing the round up", 3},
        {"Lead reviewing", 3},
        {"Ready for your review", 4},
        {"Wrapping up", 4},
        {"Done", 4},
    }};
    return table[static_cast<std::size_t>(phase)];
}

// Returns a copy, so changing it leaves the group's seat as it was.
std::optional<MineSeat> firstSeat(const std::vector<MineSeat>& seats, MineRole role) {
    auto it = std::find_if(seats.begin(), seats.end(), [role](const MineSeat& s) { return s.role == role; });
    if (it == seats.end()) return std::nullopt;
    return *it;
}

} // namespace

std::string_view label(MineRole role) {
    return facts(role).label;
}
std::string_view explanation(MineRole role) {
    return facts(role).explanation;
}
std::string_view label(MinePhase phase) {
    return facts(phase).label;
}
int stage(MinePhase phase) {
    return facts(phase).stage;
}

std::string MineSeat::name() const {
    if (role == MineRole::miner) return "Miner " + std::to_string(number);
    return std::string(label(role));
}

// A positive budget alone is not enough: with an agent other than these three, it counts only if
// the seat is paid.
bool MineSeat::hasBudget() const {
    bool heldToIt =
        agent == AgentKind::codex || agent == AgentKind::claude || agent == AgentKind::dsh || paid();
    return budget > 0 && heldToIt;
}

std::string MineSeat::budgetText() const {
    // Tested before paid(), so a dsh seat shows multiples whatever its model.
    if (agent == AgentKind::dsh) return UsageBudget::figure(budget) + "× output";
    return budgetLabel(budget, paid());
}

std::string MineSeat::spentText() const {
    if (agent == AgentKind::dsh) return UsageBudget::figure(spent) + "×";
    return budgetLabel(spent, paid());
}

std::string MineSeat::budgetLabel(double amount, bool paid) {
    return paid ? SpendBudget::label(amount) : UsageBudget::figure(amount) + "%";
}

std::string_view MineReport::title() const {
    static constexpr std::array<std::string_view, allCases<Kind>().size()> titles{
        "Design", "Assignments", "Progress report",  "Round report",
        "Review", "Sent back",   "Project progress", "",
    };
    // Indexed by kind, so the titles must keep the enum's order; the empty last one belongs to
    // system.
    return titles[static_cast<std::size_t>(kind)];
}

std::optional<MineSeat> MineGroup::lead() const {
    return firstSeat(seats, MineRole::lead);
}

std::optional<MineSeat> MineGroup::foreman() const {
    return firstSeat(seats, MineRole::foreman);
}

std::vector<MineSeat> MineGroup::miners() const {
    std::vector<MineSeat> out;
    std::copy_if(seats.begin(), seats.end(), std::back_inserter(out),
                 [](const MineSeat& s) { return s.role == MineRole::miner; });
    std::stable_sort(out.begin(), out.end(),
                     [](const MineSeat& a, const MineSeat& b) { return a.number < b.number; });
    return out;
}

// Two passes put current tasks ahead of past ones. A seat on task C with past A and B, followed by
// a seat on D, gives C, D, A, B. Duplicates are not removed.
std::vector<UUID> MineGroup::taskIDs() const {
    std::vector<UUID> out;
    for (const auto& seat : seats)
        if (seat.task) out.push_back(*seat.task);
    for (const auto& seat : seats)
        out.insert(out.end(), seat.past.begin(), seat.past.end());
    return out;
}

// Done is tested before the pause flag, so a finished group asks for nothing even if still marked
// paused. In every phase but done, exactly one of needsYou() and isActive() holds.
bool MineGroup::needsYou() const {
    if (phase == MinePhase::userReview) return true;
    if (phase == MinePhase::done) return false;
    return paused;
}

bool MineGroup::isActive() const {
    return phase != MinePhase::userReview && phase != MinePhase::done && !paused;
}

std::string MineGroup::shortID() const {
    return unicode::lowercased(id.string().substr(0, 8));
}

std::string MineGroup::statusLabel() const {
    if (phase == MinePhase::done) return std::string(label(phase));
    // The order of the tests decides: a group paused while mining shows its pause, not its round.
    // The start of the note tells the two pause labels apart, so whatever writes that note has to
    // keep this exact wording.
    if (paused) return note.starts_with("Stopped by you") ? "Stopped" : "Needs attention";
    if (phase == MinePhase::mining) return "Mining · round " + std::to_string(round);
    return std::string(label(phase));
}

} // namespace fb
