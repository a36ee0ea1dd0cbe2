/*
 * Turns a group's seats and reports into display rows. seatRow() joins the seat's own data with
 * the task it points to; the state text and the budget text each look at that task, and both treat
 * a task the model doesn't hold as no task. reportRow() follows the open and foldable flags its
 * caller chose, and asks isLongReport() whether a fold button is worth showing. Nothing is stored
 * between calls.
 */
#include "MineSeatRows.hpp"

#include "DisplayRules.hpp"
#include "Format.hpp"

#include "FBCore/Budget.hpp"
#include "FBCore/Unicode.hpp"

#include <cmath>

namespace fb {

namespace {

// Gives a copy of the record, so the caller doesn't depend on the model's map. A seat may name a
// task the map lacks, and that gives none as well.
std::optional<TaskRecord> currentTask(const AppModel& model, const MineSeat& seat) {
    if (!seat.task) return std::nullopt;
    auto found = model.tasks->find(*seat.task);
    if (found == model.tasks->end()) return std::nullopt;
    return found->second;
}

// The defaults describe a quiet seat: a return with only a text means secondary ink and not live.
struct SeatState {
    std::string text;
    Ink ink = Ink::secondary;
    bool live = false;
};

// Returns a string of its own, so the result may outlive the texts passed in; empty when all of
// them are.
std::string firstOf(std::initializer_list<std::string_view> texts) {
    for (auto text : texts)
        if (!text.empty()) return std::string(text);
    return {};
}

SeatState seatState(const MineGroup& group, const MineSeat& seat, const std::optional<TaskRecord>& task,
                    Localizer& localizer) {
    if (!task) {
        // With no record to read, the seat's note comes before the fixed texts.
        if (!seat.note.empty()) return {localizer.trText(seat.note)};
        if (seat.role == MineRole::foreman && group.phase == MinePhase::design)
            return {localizer.tr("Waiting for the design")};
        return {localizer.tr("Idle")};
    }
    using S = TaskState::Value;
    switch (task->state.value) {
    case S::queued:
    case S::starting:
        return {localizer.tr("Starting"), Ink::secondary, true};
    case S::running:
    case S::stopping:
    case S::finalizing:
    case S::verifying:
        return {localizer.trText(task->activity.empty() ? std::string(label(task->state)) : task->activity),
                Ink::primary, true};
    case S::waitingApproval:
        return {localizer.tr("Needs your approval"), Ink::warn};
    case S::stopped:
    case S::cancelled:
        return {localizer.tr("Stopped")};
    case S::reviewReady:
    case S::accepted:
        // A task that is through means different things by role. A miner is finished, while the
        // other seats wait for the user's review or their next turn until the group is done.
        if (seat.role == MineRole::miner)
            return {seat.note.empty() ? localizer.tr("Finished") : localizer.trText(seat.note)};
        if (group.phase == MinePhase::userReview) return {localizer.tr("Waiting for your review")};
        if (group.phase == MinePhase::done) return {localizer.tr("Finished")};
        return {localizer.tr("Waiting for its turn")};
    case S::failed:
    case S::attention:
        break;
    }
    // The seat's note comes first, then the task's, and the bare state label only when both are
    // empty.
    return {localizer.trText(firstOf({seat.note, task->note, label(task->state)})), Ink::bad};
}

/// The seat's use in its budget's unit: points, dollars or answers.
double used(const MineSeat& seat, const std::optional<TaskRecord>& task) {
    const std::optional<UUID> current = task ? std::optional(task->id) : std::nullopt;
    // `counted` names the task whose use is already inside `spent`, and adding it again would
    // count it twice. With 3 spent and an uncounted task that used 1.5, the result is 4.5.
    if (current == seat.counted || !task) return seat.spent;
    double own = 0;
    // The first measure the task carries is taken, in this order. Output is divided by the answer
    // size to give answers: 48,000 used at 32,000 an answer is 1.5. A size below 1 is replaced by
    // 256,000, which also avoids dividing by zero.
    if (task->budget)
        own = task->budget->spent;
    else if (task->spend)
        own = task->spend->spent;
    else if (task->output)
        own = double(task->output->used) / double(task->output->answer < 1 ? 256000 : task->output->answer);
    return seat.spent + own;
}

} // namespace

// The unit follows the seat: dsh counts in answers, a paid seat in dollars, and another seat with
// a budget shows its limit as a percentage.
std::string seatBudget(const AppModel& model, const MineSeat& seat, Localizer& localizer) {
    const auto task = currentTask(model, seat);
    const double use = used(seat, task);
    if (seat.agent == AgentKind::dsh) {
        // A known answer size turns answers back into an amount: 1.5 at 32,000 is labelled as
        // 48,000. With no task or no output record the size is 0, and the text stays a multiple
        // such as "1.5×".
        const std::int64_t answer = task && task->output ? task->output->answer : 0;
        const auto usedText = answer >= 1 ? OutputBudget::label(std::llround(use * double(answer)))
                                          : UsageBudget::figure(use) + "×";
        if (seat.hasBudget()) {
            const auto limit = answer > 0 ? OutputBudget::label(std::llround(seat.budget * double(answer)))
                                          : UsageBudget::figure(seat.budget) + "×";
            return localizer.tr(Loc("%@ of %@", usedText, limit));
        }
        // Without a limit, the use is shown only once there is some.
        return use > 0 ? localizer.tr(Loc("%@ out", usedText)) : std::string();
    }
    if (seat.hasBudget() && seat.paid())
        return localizer.tr(Loc("%@ of %@", SpendBudget::label(use), SpendBudget::label(seat.budget)));
    if (seat.hasBudget())
        return localizer.tr(
            Loc("%@ of %@", UsageBudget::figure(use), UsageBudget::figure(seat.budget) + "%"));
    // From here on the seat has no budget. The token count covers the current task alone, not what
    // the seat used before.
    if (seat.paid() && use > 0) return SpendBudget::label(use);
    if (task && task->usage) return localizer.tr(Loc("%@ tok", Format::tokens(task->usage->totalTokens)));
    return {};
}

SeatRowView seatRow(const AppModel& model, const MineGroup& group, const MineSeat& seat,
                    Localizer& localizer) {
    SeatRowView row;
    row.seat = seat.id;
    row.task = seat.task;
    row.name = localizer.trText(seat.name());
    row.agent = agentName(seat.agent, localizer);
    if (seat.agent != AgentKind::mock && !seat.model.empty())
        row.agent += " · " + model.settings->modelLabel(seat.model, seat.agent);
    if (!seat.effort.empty()) row.agent += " · " + localizer.trText(seat.effort);
    const auto task = currentTask(model, seat);
    auto state = seatState(group, seat, task, localizer);
    row.state = state.text;
    row.stateInk = state.ink;
    row.live = state.live;
    row.budget = seatBudget(model, seat, localizer);
    row.benched = seat.benched;
    // Depends on the seat naming a task, not on the model holding its record, just as row.task
    // does.
    if (seat.task) row.help = localizer.tr(Loc("Open %@'s own record", row.name));
    row.accessibility = row.name + ", " + row.agent + ", " + row.state;
    return row;
}

// Either limit is enough. Exactly 320 characters is not yet long, while four breaks, which make
// five lines, are.
bool isLongReport(std::string_view text) {
    const auto scalars = unicode::scalars(text);
    if (unicode::characterCount(text) > 320) return true;
    int breaks = 0;
    for (std::size_t i = 0; i < scalars.size(); ++i) {
        if (!unicode::isNewline(scalars[i])) continue;
        // A carriage return before a line feed is one break.
        if (scalars[i] == U'\r' && i + 1 < scalars.size() && scalars[i + 1] == U'\n') ++i;
        ++breaks;
    }
    return breaks >= 4;
}

ReportRowView reportRow(const MineReport& report, bool open, bool foldable, Date now, Localizer& localizer) {
    ReportRowView row;
    row.id = report.id;
    row.clock = Format::clock(report.at, now, localizer);
    if (report.kind == MineReport::Kind::system) {
        // A system line leaves here with no label, byline or fold button, and `open` stays false
        // whatever was passed.
        row.system = true;
        row.text = localizer.trText(report.text);
        return row;
    }
    row.label = localizer.trText(report.title());
    row.labelInk = report.kind == MineReport::Kind::user ? Ink::warn : Ink::primary;
    std::vector<std::string> parts;
    if (!report.author.empty()) parts.push_back(localizer.trText(report.author));
    parts.push_back(localizer.tr(Loc("round %@", report.round)));
    for (const auto& part : parts)
        row.byline += (row.byline.empty() ? "" : " · ") + part;
    row.text = Format::plainBlocks(report.text);
    row.open = open;
    // Measured on the report as written, not on the plain text in the row. minePage() passes
    // foldable as false for its latest report, which therefore has no button however long it is.
    if (foldable && isLongReport(report.text)) row.fold = localizer.tr(open ? "Show less" : "Show all");
    return row;
}

} // namespace fb
