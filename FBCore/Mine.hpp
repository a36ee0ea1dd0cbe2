#pragma once
// A Mine group: one task worked in rounds by a lead, a foreman and one to five miners.

#include "Agents.hpp"
#include "Coding.hpp"
#include "Verification.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fb {

FB_ENUM(MineRole, lead, foreman, miner)

/// "Lead", "Foreman", "Miner".
std::string_view label(MineRole role);
/// What the role does, in one sentence.
std::string_view explanation(MineRole role);
inline std::string_view id(MineRole role) {
    return rawValue(role);
}

FB_ENUM(MinePhase, design, dispatch, mining, report, review, userReview, wrapUp, done)

std::string_view label(MinePhase phase);
/// The phase's step on the five-step track, 0 to 4.
int stage(MinePhase phase);

/// One seat of a group; its agent runs as an ordinary task.
struct MineSeat {
    UUID id;
    MineRole role = MineRole::miner;
    /// A miner's 1-based number; 0 for the lead and the foreman.
    std::int64_t number = 0;
    AgentKind agent = AgentKind::codex;
    std::string model;
    std::string effort;
    /// 0 for none; points of the usage allowance, multiples of the longest answer or dollars, by agent.
    double budget = 0;
    double spent = 0;
    /// The task the seat works now, and its earlier tasks, oldest first.
    std::optional<UUID> task;
    std::vector<UUID> past;
    /// The foreman's assignment for this miner in the current round.
    std::string assignment;
    /// How the seat's last round went.
    std::string note;
    /// The budget is used up; the seat gets no more work.
    bool benched = false;
    /// The last task whose use was added to `spent`.
    std::optional<UUID> counted;

    /// A new seat with a random id.
    static MineSeat make(MineRole role, std::int64_t number, AgentKind agent, std::string model,
                         std::string effort, double budget) {
        MineSeat seat;
        seat.id = UUID::random();
        seat.role = role;
        seat.number = number;
        seat.agent = agent;
        seat.model = std::move(model);
        seat.effort = std::move(effort);
        seat.budget = budget;
        return seat;
    }

    /// "Lead", "Foreman" or "Miner 3".
    std::string name() const;
    /// The seat's agent and model are paid by the request.
    bool paid() const { return isPaid(agent, model); }
    /// A positive budget the seat can be held to.
    bool hasBudget() const;
    std::string budgetText() const;
    std::string spentText() const;
    /// Dollars when `paid`, else points with "%".
    static std::string budgetLabel(double amount, bool paid);

    bool operator==(const MineSeat&) const = default;
    FB_FIELDS(MineSeat, id, role, number, agent, model, effort, budget, spent, task, past, assignment, note,
              benched, counted)
};

/// One entry of a group's report log.
struct MineReport {
    FB_NESTED_ENUM(Kind, plan, assignments, progress, round, review, user, final, system)

    UUID id;
    Date at;
    std::int64_t round = 0;
    Kind kind = Kind::system;
    /// A seat's name, "You" for the user, empty for the host.
    std::string author;
    std::string text;

    /// A new report with a random id, written at `now`.
    static MineReport make(Kind kind, std::int64_t round, std::string author, std::string text, Date now) {
        MineReport report;
        report.id = UUID::random();
        report.at = now;
        report.round = round;
        report.kind = kind;
        report.author = std::move(author);
        report.text = std::move(text);
        return report;
    }

    /// The heading of the report's kind; empty for a line of the host.
    std::string_view title() const;

    bool operator==(const MineReport&) const = default;
    FB_FIELDS(MineReport, id, at, round, kind, author, text)
};

/// A send-back of the user's whose redesign the lead has not been asked for yet.
struct MineRedesign {
    /// What should change, trimmed.
    std::string feedback;
    /// The group's work is thrown away first.
    bool redo = false;

    bool operator==(const MineRedesign&) const = default;
    FB_FIELDS(MineRedesign, feedback, redo)
};

struct MineGroup {
    UUID id;
    UUID projectID;
    std::string title;
    std::string prompt;
    /// The lead, then the foreman, then the miners in request order.
    std::vector<MineSeat> seats;
    /// Minutes between progress reports while the miners work; 0 for never.
    std::int64_t reportMinutes = 0;
    AccessMode access = AccessMode::supervised;
    MinePhase phase = MinePhase::design;
    std::int64_t round = 1;
    /// The last round the lead's verdicts alone may reach.
    std::int64_t roundCap = 5;
    bool paused = false;
    /// Why the group is paused; empty when it is not.
    std::string note;
    std::string activity;
    /// The lead's current design.
    std::string plan;
    /// Oldest first, at most `reportLimit`.
    std::vector<MineReport> reports;
    /// A progress report is being written.
    bool reporting = false;
    std::optional<Date> lastReportAt;
    /// The current step's reply was already asked for once more.
    bool nudged = false;
    std::string branch;
    std::string worktree;
    std::string baseSHA;
    std::optional<ResultInfo> result;
    std::optional<Verification> verification;
    Date createdAt;
    Date updatedAt;
    std::optional<Date> endedAt;
    /// The store's change version of the last save.
    std::int64_t version = 0;
    /// Counts changes of phase and every pause and resume.
    std::int64_t revision = 0;
    bool unread = false;
    /// The Git ref the work starts from; empty for the project's default.
    std::string baseRef;
    /// What the lead is still to be asked for after the user's send-back; none once asked.
    std::optional<MineRedesign> owed;

    static constexpr std::size_t maxMiners = 5;
    /// The progress-report intervals offered, in minutes; 0 means none.
    static constexpr std::array<std::int64_t, 6> reportChoices{0, 10, 15, 30, 60, 120};
    /// Further rounds a resume grants a group paused at its round cap.
    static constexpr std::int64_t roundStep = 5;
    static constexpr std::size_t reportLimit = 80;

    /// A new group in its first design round, made at `now`.
    static MineGroup make(UUID id, UUID projectID, std::string title, std::string prompt,
                          std::vector<MineSeat> seats, std::int64_t reportMinutes, AccessMode access,
                          Date now) {
        MineGroup group;
        group.id = id;
        group.projectID = projectID;
        group.title = std::move(title);
        group.prompt = std::move(prompt);
        group.seats = std::move(seats);
        group.reportMinutes = reportMinutes;
        group.access = access;
        group.createdAt = now;
        group.updatedAt = now;
        return group;
    }

    std::optional<MineSeat> lead() const;
    std::optional<MineSeat> foreman() const;
    /// The miners by ascending number; equal numbers keep their seat order.
    std::vector<MineSeat> miners() const;
    /// Every seat's current task in seat order, then every seat's past tasks.
    std::vector<UUID> taskIDs() const;
    bool needsYou() const;
    /// Working on its own: neither paused nor waiting for or past the user's review.
    bool isActive() const;
    /// The id's first eight hexadecimal digits in lower case.
    std::string shortID() const;
    std::string statusLabel() const;

    bool operator==(const MineGroup&) const = default;
    FB_FIELDS(MineGroup, id, projectID, title, prompt, seats, reportMinutes, access, phase, round, roundCap,
              paused, note, activity, plan, reports, reporting, lastReportAt, nudged, branch, worktree,
              baseSHA, result, verification, createdAt, updatedAt, endedAt, version, revision, unread,
              baseRef, owed)
};

} // namespace fb
