// Changes to a Mine group's record and its seats' tasks that read nothing else.

#include "FBEngine/MineRecords.hpp"

#include "FBCore/TextBound.hpp"

#include "FBCore/Unicode.hpp"

#include <algorithm>
#include <unicode/uchar.h>

namespace fb::mine {

namespace {

// Builds and updates the records of a Mine group, its seats and their tasks purely in memory, on
// the objects passed in. Money runs in a circle: seatTask gives a task what its seat has left, and
// settleSeat later adds that task's spending to the seat, so the next task gets less. enterPhase
// and pause share one rule: the revision rises only when the phase or the paused state really
// changes. The text helpers give reports, notes and titles their bounded form.
constexpr std::size_t titleLimit = 120;
constexpr std::size_t reportLimit = 16'000;

void giveBudget(TaskRecord& task, const MineSeat& seat) {
    if (!seat.hasBudget()) return;
    // The remainder can be zero or negative after an overspent task, so each branch has a floor:
    // with a budget of 5 and 5.3 spent, a claude task still gets 0.1.
    double amount = seat.budget - seat.spent;
    switch (seat.agent) {
    case AgentKind::codex:
    case AgentKind::claude:
        task.budget = UsageBudget{std::max(amount, 0.1), 0, std::nullopt};
        break;
    case AgentKind::dsh:
        task.output = OutputBudget::make(std::max(amount, 0.05));
        break;
    default:
        task.spend = SpendBudget::make(std::max(amount, 0.01));
        break;
    }
}

/// A task's spending in its seat's units: points, dollars or longest answers.
double spending(const TaskRecord& task) {
    if (task.budget) return task.budget->spent;
    if (task.spend) return task.spend->spent;
    if (task.output) {
        // An answer length below 1 falls back to the usual one, which also keeps the division from
        // zero. With 3000 used and an answer of 1500, the spending is 2.
        double answer = task.output->answer < 1 ? static_cast<double>(OutputBudget::usualAnswer)
                                                : static_cast<double>(task.output->answer);
        return static_cast<double>(task.output->used) / answer;
    }
    return 0;
}

double benchThreshold(const MineSeat& seat) {
    if (seat.agent == AgentKind::dsh) return 0.02;
    return seat.paid() ? 0.005 : 0.1;
}

/// The text up to its first full stop, skipping empty pieces, with a capital first letter.
std::string firstSentence(std::string_view status) {
    std::string_view piece;
    while (!status.empty()) {
        auto stop = status.find('.');
        piece = status.substr(0, stop);
        if (!piece.empty()) break;
        // Moving past the stop lets a text that begins with stops still yield its first words; a
        // text of stops alone ends as an empty string.
        status = stop == std::string_view::npos ? std::string_view() : status.substr(stop + 1);
    }
    if (piece.empty()) return "";
    // Working on scalars rather than bytes lets a first letter outside ASCII be capitalised too.
    auto scalars = unicode::scalars(piece);
    std::string out;
    unicode::appendScalar(out, static_cast<char32_t>(u_toupper(static_cast<UChar32>(scalars.front()))));
    for (std::size_t i = 1; i < scalars.size(); ++i)
        unicode::appendScalar(out, scalars[i]);
    return out;
}

} // namespace

std::string trimmed(std::string_view text) {
    return std::string(unicode::trimmed(text, unicode::isBlankOrNewline));
}

std::string plural(std::int64_t count) {
    return count == 1 ? "" : "s";
}

std::string counts(const ResultInfo& result) {
    std::string files = std::to_string(result.files) + " file" + plural(result.files);
    // Lines git could not count are never told as none.
    if (result.uncountedWhole()) return files + ", lines not counted";
    std::string lines =
        ", +" + std::to_string(result.additions) + " \u2212" + std::to_string(result.deletions);
    // With 3 files of which 1 is uncounted, the text ends in "in the 2 counted".
    if (result.anyUncounted())
        lines += " in the " + std::to_string(result.files - result.uncounted) + " counted";
    return files + lines;
}

void enterPhase(MineGroup& group, MinePhase phase, std::string activity) {
    bool changed = group.phase != phase;
    group.phase = phase;
    group.activity = std::move(activity);
    if (changed) {
        group.revision += 1;
        if (group.needsYou()) group.unread = true;
    }
}

bool report(MineGroup& group, MineReport::Kind kind, const std::string& author, std::string_view text,
            Date now) {
    // The text is cut before the comparison below, so a repeated overlong report still matches its
    // stored, cut form.
    std::string body = TextBound::head(trimmed(text), reportLimit);
    if (body.empty()) return false;
    if (!group.reports.empty()) {
        const MineReport& last = group.reports.back();
        if (last.kind == kind && last.text == body && last.round == group.round) return false;
    }
    group.reports.push_back(MineReport::make(kind, group.round, author, std::move(body), now));
    return true;
}

void pause(MineGroup& group, const std::string& note) {
    bool was = group.paused;
    group.paused = true;
    group.note = note;
    group.activity.clear();
    group.reporting = false;
    if (!was) {
        group.revision += 1;
        if (group.needsYou()) group.unread = true;
    }
}

TaskRecord seatTask(const MineGroup& group, const MineSeat& seat, std::string_view title, std::string prompt,
                    AccessMode access, Date now) {
    auto task = TaskRecord::make(UUID::random(), group.projectID, TaskKind::agent,
                                 std::string(unicode::firstCharacters(title, titleLimit)), prompt, seat.agent,
                                 seat.model, access, now);
    task.group = group.id;
    task.seat = seat.id;
    if (!seat.effort.empty()) task.effort = seat.effort;
    giveBudget(task, seat);
    // The prompt is moved only here, after make has read it.
    task.queued = {std::move(prompt)};
    task.activity = waitingToStart;
    return task;
}

void settleSeat(MineSeat& seat, const TaskRecord& task, std::string_view status) {
    // A settle that starts over may pass the same task again; the stored id keeps its spending
    // from being added twice.
    if (seat.counted == task.id) return;
    seat.spent += spending(task);
    seat.counted = task.id;
    seat.note = firstSentence(status);
    // For a dsh seat with a budget of 1 and 0.99 spent, 0.01 is left, which is under 0.02, so it
    // is benched.
    if (seat.hasBudget() && seat.budget - seat.spent < benchThreshold(seat)) {
        seat.benched = true;
        seat.note += ". Its budget is used up";
    }
}

} // namespace fb::mine
