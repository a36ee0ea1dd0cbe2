/*
 * Turns a task record and the model's present state into plain values for the task list, without
 * changing either. taskRow fills the lines every mode has, then adds the origin outside Simple
 * mode and the details in Expert mode. The clock is kept as a kind and a date, and RowClock::text
 * words it for a given moment, so a tick needs no new row. taskLine makes the one-line form from
 * the task alone.
 */
#include "TaskRow.hpp"

#include "ChangeCounts.hpp"
#include "DisplayRules.hpp"
#include "Format.hpp"
#include "LastKnown.hpp"

#include "FBCore/TaskStates.hpp"

namespace fb {

namespace {

/// The short forms of the status labels too long for a narrow task list, longest first.
struct ShortLabels {
    std::string_view label;
    std::vector<const char*> forms;
};
// Each label is compared whole with the task's statusLabel(), so one that is reworded there loses
// its short forms without any error.
const ShortLabels shortLabels[] = {
    {"Review · checks failed", {"Checks failed"}},
    {"Finished · no changes", {"No changes"}},
    {"Review · unverified", {"Unverified"}},
    {"Accepted (unverified)", {"Accepted as is"}},
};

} // namespace

std::vector<ViewText> shorterStatus(const AppModel& model, const TaskRecord& task, Localizer& localizer) {
    std::vector<ViewText> forms;
    // Starts as the full label, so a live task that has no entry in the table still has a text to
    // put after "Last:" when cut off.
    auto shortest = ViewText::engine(std::string(task.statusLabel()));
    for (const auto& entry : shortLabels)
        if (entry.label == task.statusLabel())
            for (const char* form : entry.forms) {
                shortest = ViewText::app(Loc(form));
                forms.push_back(markedStatus(model, task, shortest, localizer));
            }
    // The last-known mark in its brief form, in front of the shortest label.
    if (isLive(task) && model.cutOff())
        forms.push_back(ViewText::app(Loc("Last: %@", shortest.resolve(localizer))));
    return forms;
}

Ink statusInk(const TaskRecord& task) {
    return atWork(task.state) ? Ink::secondary : ink(tone(task));
}

TaskRowView taskRow(const AppModel& model, const TaskRecord& task, Localizer& localizer) {
    TaskRowView row;
    row.id = task.id;
    row.selected = model.selection() == task.id;
    row.pinned = task.pinned;
    row.title = shownTitle(task, localizer);
    row.bold = task.unread || needsUser(task.state);
    row.archived = task.archived;
    row.stage = stage(task);
    row.tone = tone(task);
    row.status = shownStatus(model, task, localizer);
    row.shorterStatus = shorterStatus(model, task, localizer);
    row.statusInk = statusInk(task);
    row.clock = rowClock(task);
    // Cut off from the service, a live task's run time is not known: the clock gives its room to the
    // last-known mark.
    if (isLive(task) && model.cutOff()) row.clock = {RowClock::Kind::none, {}};
    if (model.mode() != ViewMode::simple) {
        TaskRowView::Origin origin;
        // A project that is no longer found leaves only the name empty; the agent and the changes
        // are still filled in.
        if (auto project = model.project(task.projectID)) origin.project = project->name;
        // agentName has already used the localizer, so its result goes in as plain text, while
        // "integration" is still to be translated.
        origin.agent = task.kind == TaskKind::integration ? ViewText::app("integration")
                                                          : ViewText::plain(agentName(task.agent, localizer));
        if (task.result && !task.result->isEmpty()) {
            const ResultInfo& result = *task.result;
            // Lines git did not count are never shown as none.
            if (!result.uncountedWhole()) origin.changes = std::pair{result.additions, result.deletions};
            // Set independently of the line counts, so a partly counted result can show both its
            // sums and this note.
            if (auto left = leftOut(result.uncounted, result.files)) origin.leftOut = ViewText::app(*left);
        }
        row.origin = std::move(origin);
    }
    // Expert mode also passes the test for Simple mode above, so its rows have both the origin and
    // the details.
    if (model.mode() == ViewMode::expert)
        row.details = TaskRowView::Details{task.branch.empty() ? ViewText::app("no branch yet")
                                                               : ViewText::plain(task.branch),
                                           runFacts(task)};
    return row;
}

std::string accessibilityLabel(const TaskRowView& row, Localizer& localizer) {
    return row.title + ", " + row.status.resolve(localizer);
}

std::string runFacts(const TaskRecord& task) {
    // Attempt 2 with 7 turns and no usage gives just "a2 · t7". The letters and "tok" do not pass
    // through the localizer.
    auto facts = "a" + std::to_string(task.attempt) + " · t" + std::to_string(task.turns);
    if (task.usage) facts += " · " + Format::tokens(task.usage->totalTokens) + " tok";
    return facts;
}

std::string age(Date since, Date now, Localizer& localizer) {
    // A `since` later than `now` gives a negative number, which also reads as "now"; exactly 10
    // seconds already gives a span.
    auto seconds = now.secondsSince(since);
    if (seconds < 10) return localizer.tr(Loc("now"));
    return Format::span(seconds, localizer);
}

std::string RowClock::text(Date now, Localizer& localizer) const {
    switch (kind) {
    case Kind::runTime:
        return Format::span(now.secondsSince(at), localizer);
    case Kind::countdown:
        return Format::countdown(at, now);
    case Kind::none:
        return {};
    case Kind::age:
        break;
    }
    return age(at, now, localizer);
}

// The first match wins. A task at work without a start time, or one whose approval is no longer
// pending, falls through to the age, counted from its end or, without one, from its last update.
RowClock rowClock(const TaskRecord& task) {
    using enum RowClock::Kind;
    if (atWork(task.state) && task.startedAt) return {runTime, *task.startedAt};
    if (task.state == TaskState::waitingApproval && task.approval &&
        task.approval->state == ApprovalState::pending)
        return {countdown, task.approval->expiresAt};
    return {age, task.endedAt.value_or(task.updatedAt)};
}

// Takes no model, so the status is the bare label, without the last-known mark that a row can
// carry.
TaskLine taskLine(const TaskRecord& task, Localizer& localizer) {
    return {task.id,
            stage(task),
            tone(task),
            shownTitle(task, localizer),
            ViewText::engine(std::string(task.statusLabel())),
            statusInk(task)};
}

} // namespace fb
