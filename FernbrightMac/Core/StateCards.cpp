/*
 * Turns a task's state into the one card its detail page shows, and carries out the card's
 * buttons. stateCardView is the way in: stateCard picks the kind, and the builder for that kind
 * fills in localized sentences, facts and buttons. Nothing is kept between calls, so a card is a
 * plain value computed from the task, the model and the time. Buttons that need the service are
 * switched off after they are built, while the window is cut off. A press comes back through
 * perform with just the action and the task.
 */
#include "StateCards.hpp"

#include "DisplayRules.hpp"
#include "LastKnown.hpp"

#include <algorithm>

namespace fb {

namespace {

// False as well when no check has run, so a task without a check command never counts as passed.
bool passed(const TaskRecord& task) {
    return task.verification && task.verification->state == VerificationState::passed;
}

// The fix goes back to an agent in its worktree, so both must exist. A check that was cancelled
// says nothing about the work and does not count, unlike one that failed or timed out.
bool fixable(const TaskRecord& task) {
    return task.kind == TaskKind::agent && !task.worktree.empty() && task.verification &&
           (task.verification->state == VerificationState::failed ||
            task.verification->state == VerificationState::timedOut);
}

// The result's head is still the commit it started from. This is not the opposite of showsChanges:
// without a result both are false, so callers have to decide what a missing result means.
bool unchangedResult(const TaskRecord& task) {
    return task.result && task.result->head == task.result->base;
}

bool showsChanges(const TaskRecord& task) {
    return task.result && task.result->head != task.result->base;
}

// An empty help key is not looked up but passed on as an empty tooltip, which means none. The two
// flags at the end are primary and returnKey; enabled keeps its default of true until
// holdWhileCutOff changes it.
CardButton quiet(CardAction action, Loc title, Localizer& localizer, Loc help = "") {
    return {action, localizer.tr(title), help.key.empty() ? "" : localizer.tr(help), false, false};
}

CardButton primary(CardAction action, Loc title, Localizer& localizer, bool returnKey, Loc help = "") {
    return {action, localizer.tr(title), help.key.empty() ? "" : localizer.tr(help), true, returnKey};
}

/// Whether the button's action is a command to the service, rather than something the desktop does.
bool needsService(CardAction action) {
    // Only the actions that work on the desktop or in the window are listed. An action added later
    // falls to the default and is switched off while cut off, until it is named here.
    switch (action) {
    case CardAction::viewChanges:
    case CardAction::copyMerge:
    case CardAction::showFolder:
    case CardAction::openTerminal:
        return false;
    default:
        return true;
    }
}

/// While the window is cut off, the buttons that need the service are off and say why.
void holdWhileCutOff(std::vector<CardButton>& buttons, const AppModel& model, Localizer& localizer) {
    // No reason means the window is connected, and the buttons stay as they were built.
    const auto why = cutOffReason(model);
    if (!why) return;
    for (auto& button : buttons)
        if (needsService(button.action)) {
            button.enabled = false;
            // The reason replaces the button's own tooltip, so this has to run after the buttons
            // are complete. On a review card View Changes stays on while Accept goes off.
            button.help = localizer.tr(*why);
        }
}

/// What a shell takes as one word without quotes.
bool shellWordCharacter(char c) {
    // Spelled out in ASCII rather than left to the locale. Bytes of a non-ASCII letter fall
    // outside the ranges, so a branch with an umlaut gets quoted.
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '_' || c == '/' || c == '-';
}

} // namespace

// A seat is a task that belongs to a group. It gets no review or accepted card, and a note in
// place of the problem card, but its queued and approval cards are the same as for any other task.
StateCardKind stateCard(const TaskRecord& task) {
    const bool seat = task.group.has_value();
    switch (task.state) {
    case TaskState::queued:
        return StateCardKind::queued;
    case TaskState::waitingApproval:
        // An approval that is missing or already answered gives no card, even if the task's state
        // has not moved on yet. stateCardView relies on this when it dereferences the approval.
        return task.approval && task.approval->state == ApprovalState::pending ? StateCardKind::approval
                                                                               : StateCardKind::none;
    case TaskState::reviewReady:
        return seat ? StateCardKind::none : StateCardKind::review;
    case TaskState::accepted:
        return seat ? StateCardKind::none : StateCardKind::accepted;
    case TaskState::stopped:
    case TaskState::failed:
    case TaskState::cancelled:
    case TaskState::attention:
        return seat ? StateCardKind::memberNote : StateCardKind::problem;
    default:
        return StateCardKind::none;
    }
}

// Gets the action and not the button, so the enabled flag has no effect here. Stop, retry and
// resume go out as commands with the task's id; the desktop actions use the branch or worktree of
// the task record passed in.
void perform(CardAction action, const TaskRecord& task, AppModel& model, Desktop& desktop) {
    switch (action) {
    case CardAction::resumeQueue:
        model.setQueuePaused(false);
        return;
    case CardAction::cancel:
        model.run(CommandOp{CommandOp::stop{task.id}});
        return;
    case CardAction::viewChanges:
        model.inspectorTab.set(InspectorTab::changes);
        model.showInspector.set(true);
        model.refreshDiffIfNeeded(true);
        return;
    case CardAction::accept:
        model.accept(task);
        return;
    case CardAction::fix:
        model.fix(task);
        return;
    case CardAction::copyMerge:
        desktop.copy(mergeLine(task.branch));
        return;
    case CardAction::showFolder:
        desktop.showFolder(task.worktree);
        return;
    case CardAction::openTerminal:
        desktop.openTerminal(task.worktree);
        return;
    case CardAction::retry:
        model.run(CommandOp{CommandOp::retry{task.id}});
        return;
    case CardAction::resume:
        model.run(CommandOp{CommandOp::resume{task.id}});
        return;
    }
}

// The first reason that applies wins: a paused queue hides everything else, and a wait named in
// the activity comes before busy slots. With maxActive 2 and two running, a task with any other
// activity reads "Starts when one of the 2 working agents finishes."
std::string queuedReason(const AppModel& model, const TaskRecord& task, Localizer& localizer) {
    const auto& settings = model.settings();
    if (settings.queuePaused) return localizer.tr("The queue is paused.");
    // The prefixes are compared with the stored English text, so this has to happen before
    // translation. An activity worded differently falls through to the slot count below.
    if (task.activity.starts_with("Waiting for") || task.activity.starts_with("Blocked"))
        return localizer.trText(task.activity);
    if (model.runningCount() >= settings.maxActive)
        return localizer.tr(
            settings.maxActive == 1
                ? Loc("Starts when one of the 1 working agent finishes.")
                : Loc("Starts when one of the %@ working agents finishes.", settings.maxActive));
    if (task.activity.empty()) return localizer.tr("Waiting to start");
    return localizer.trText(task.activity);
}

// Cancel is there for every queued task, Resume Queue only while the queue is paused. Both are
// commands to the service, so a cut-off window switches off the whole row.
QueuedCardView queuedCard(const AppModel& model, const TaskRecord& task, Localizer& localizer) {
    QueuedCardView view{queuedReason(model, task, localizer), {}};
    if (model.settings->queuePaused)
        view.buttons.push_back(quiet(CardAction::resumeQueue, "Resume Queue", localizer));
    view.buttons.push_back(quiet(CardAction::cancel, "Cancel", localizer));
    holdWhileCutOff(view.buttons, model, localizer);
    return view;
}

ChecksLine checksLine(const AppModel& model, const TaskRecord& task, Localizer& localizer) {
    if (!task.verification) {
        // With no check recorded, the project tells whether one could have run. A project the
        // model does not know reads the same as one without a check command.
        auto project = model.project(task.projectID);
        if (project && !project->testCommand.empty()) return {localizer.tr("Not run"), Ink::secondary};
        return {localizer.tr("No check command set for this project"), Ink::secondary};
    }
    const auto& check = *task.verification;
    switch (check.state) {
    case VerificationState::running:
        return {localizer.tr(Loc("Running \u00B7 %@", check.command)), Ink::secondary};
    case VerificationState::passed:
        return {localizer.tr(Loc("Passed \u00B7 %@", check.command)), Ink::accent};
    case VerificationState::failed:
        // A failed check without a recorded exit code is shown as exit -1.
        return {localizer.tr(Loc("Failed (exit %@) \u00B7 %@", check.exitCode.value_or(-1), check.command)),
                Ink::bad};
    case VerificationState::timedOut:
        return {localizer.tr(Loc("Timed out \u00B7 %@", check.command)), Ink::bad};
    case VerificationState::cancelled:
        break;
    }
    // Reached for a cancelled check, which is shown in the bad colour since it proves nothing
    // about the result.
    return {localizer.tr(Loc("Stopped before finishing \u00B7 %@", check.command)), Ink::bad};
}

std::string changesLine(const TaskRecord& task, Localizer& localizer) {
    // A missing result has to be tested on its own, because unchangedResult is false for it.
    if (!task.result || unchangedResult(task)) return localizer.tr("No files changed");
    const auto& result = *task.result;
    // Lines git could not count are never shown as none.
    if (result.uncountedWhole())
        return result.files == 1 ? localizer.tr("1 file, lines not counted")
                                 : localizer.tr(Loc("%@ files, lines not counted", result.files));
    // The line totals cover just the counted files, and the sentence says so: 5 files with 2
    // uncounted, 10 added and 3 removed give "5 files, +10 −3 in the 3 counted".
    if (result.anyUncounted())
        return localizer.tr(Loc("%@ files, +%@ \u2212%@ in the %@ counted", result.files, result.additions,
                                result.deletions, result.files - result.uncounted));
    if (result.files == 1)
        return localizer.tr(Loc("1 file, +%@ \u2212%@", result.additions, result.deletions));
    return localizer.tr(Loc("%@ files, +%@ \u2212%@", result.files, result.additions, result.deletions));
}

ReviewCardView reviewCard(const AppModel& model, const TaskRecord& task, Localizer& localizer) {
    ReviewCardView view;
    view.title = localizer.tr("Ready for your review");
    view.checksName = localizer.tr("Checks");
    view.checks = checksLine(model, task, localizer);
    view.changesName = localizer.tr("Changes");
    view.changes = changesLine(task, localizer);
    if (!task.branch.empty()) view.branch = std::pair{localizer.tr("Branch"), task.branch};
    if (showsChanges(task)) view.buttons.push_back(quiet(CardAction::viewChanges, "View Changes", localizer));
    // After a failed or timed-out check the fix takes the filled button and the return key, and
    // accepting becomes the quiet choice beside it. Otherwise accepting is the main button. It
    // reads plain "Accept" when the check passed or no file changed, so changed files with a
    // cancelled or missing check read "Accept Unverified".
    if (fixable(task)) {
        view.buttons.push_back(quiet(CardAction::accept, "Accept Unverified", localizer));
        view.buttons.push_back(primary(CardAction::fix, "Fix With Agent", localizer, true,
                                       "Send the failed check and its output back to the agent."));
    } else {
        view.buttons.push_back(primary(CardAction::accept,
                                       passed(task) || unchangedResult(task) ? "Accept" : "Accept Unverified",
                                       localizer, true));
    }
    // Comes last, as it only reaches buttons already in the list.
    holdWhileCutOff(view.buttons, model, localizer);
    return view;
}

std::string mergeLine(const std::string& branch) {
    // An ordinary name such as "task/fix-1" stays unquoted and easy to read.
    if (std::all_of(branch.begin(), branch.end(), shellWordCharacter)) return "git merge " + branch;
    // Single quotes keep every character as it is; a quote inside closes, adds an escaped one and reopens.
    std::string quoted = "'";
    // The branch "it's" becomes 'it'\''s', which a shell reads back as the same name.
    for (char c : branch)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return "git merge " + quoted + "'";
}

AcceptedCardView acceptedCard(const TaskRecord& task, Localizer& localizer) {
    AcceptedCardView view;
    view.title = localizer.tr(task.acceptedUnverified ? "Accepted without passing checks" : "Accepted");
    // The merge line and Copy appear together or not at all. Copying needs no service, so this
    // card takes no model and is never held while cut off.
    if (showsChanges(task)) {
        view.sentence =
            localizer.tr("The result is on its own branch. Your checkout was not changed. To bring it in:");
        view.mergeLine = mergeLine(task.branch);
        view.copy = quiet(CardAction::copyMerge, "Copy", localizer);
    } else {
        view.sentence = localizer.tr("This task finished without changing files.");
    }
    return view;
}

ProblemCardView problemCard(const TaskRecord& task, Localizer& localizer) {
    ProblemCardView view;
    view.frame = task.state == TaskState::attention ? CardFrame::warn
                 : task.state == TaskState::failed  ? CardFrame::bad
                                                    : CardFrame::plain;
    view.titleInk = task.state == TaskState::attention ? Ink::warn
                    : task.state == TaskState::failed  ? Ink::bad
                                                       : Ink::primary;
    view.title = localizer.trText(label(task.state));
    view.note = localizer.trText(task.note);
    const bool agent = task.kind == TaskKind::agent;
    // Without a retry or a resume to offer there is no button row at all, not even the folder
    // buttons. This happens only to tasks that are not agents.
    if (!agent && !canResume(task)) return view;
    ProblemCardView::Row row;
    if (task.state == TaskState::attention && !task.worktree.empty()) {
        row.leading.push_back(quiet(CardAction::showFolder, "Show in Finder", localizer));
        row.leading.push_back(quiet(CardAction::openTerminal, "Open in Terminal", localizer));
    }
    if (agent && task.turns >= 1)
        row.trailing.push_back(quiet(CardAction::retry, "Retry Fresh", localizer,
                                     "Start over in a new worktree. This attempt's branch is kept."));
    // Resume takes the return key. Start Again does not, because it sends a retry, which does not
    // continue the session.
    if (canResume(task))
        row.trailing.push_back(primary(CardAction::resume, "Resume", localizer, true,
                                       "Continue in the same worktree and agent session."));
    else if (agent)
        row.trailing.push_back(primary(CardAction::retry, "Start Again", localizer, false));
    view.buttons = std::move(row);
    return view;
}

MemberNoteView memberNote(const TaskRecord& task, Localizer& localizer) {
    MemberNoteView view;
    // Failed and attention share the bad frame here, while problemCard tells them apart.
    view.frame = task.state == TaskState::failed || task.state == TaskState::attention ? CardFrame::bad
                                                                                       : CardFrame::plain;
    view.title = localizer.trText(label(task.state));
    view.note = localizer.trText(task.note);
    view.text =
        localizer.tr("This agent works for a Mine group. The group carries on without it, or stops and "
                     "says so on its own page.");
    return view;
}

StateCardView stateCardView(const AppModel& model, const TaskRecord& task, Date now, const std::string& home,
                            Localizer& localizer) {
    // The variant starts out empty and stays so for none; each other case must store the view that
    // belongs to its kind.
    StateCardView view{stateCard(task), {}};
    switch (view.kind) {
    case StateCardKind::none:
        break;
    case StateCardKind::queued:
        view.card = queuedCard(model, task, localizer);
        break;
    case StateCardKind::approval:
        view.card = approvalCard(model, task, *task.approval, now, home, localizer);
        break;
    case StateCardKind::review:
        view.card = reviewCard(model, task, localizer);
        break;
    case StateCardKind::accepted:
        view.card = acceptedCard(task, localizer);
        break;
    case StateCardKind::problem: {
        auto problem = problemCard(task, localizer);
        // problemCard has no model to ask, so its buttons are held here. Anyone calling it
        // directly gets them all enabled.
        if (problem.buttons) {
            holdWhileCutOff(problem.buttons->leading, model, localizer);
            holdWhileCutOff(problem.buttons->trailing, model, localizer);
        }
        view.card = std::move(problem);
        break;
    }
    case StateCardKind::memberNote:
        view.card = memberNote(task, localizer);
        break;
    }
    return view;
}

} // namespace fb
