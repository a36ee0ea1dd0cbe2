/*
 * Turns a task's verification record into the values the Checks pane draws, and sends the command
 * that runs the checks once more. checksView() explains the absence and returns early when the
 * task has no record; otherwise it fills the rows, the log and the run-again state. Nothing is
 * kept between calls: each view is built afresh from the model and the task.
 */
#include "ChecksPaneView.hpp"

#include "Format.hpp"
#include "LastKnown.hpp"

namespace fb {

std::string checkLabel(const Verification& run, Localizer& localizer) {
    switch (run.state) {
    case VerificationState::running:
        return localizer.tr(Loc("Running"));
    case VerificationState::passed:
        return localizer.tr(Loc("Passed (exit 0)"));
    case VerificationState::failed:
        // A failed run that carries no exit code reads "Failed (exit -1)".
        return localizer.tr(Loc("Failed (exit %@)", run.exitCode.value_or(-1)));
    case VerificationState::timedOut:
        return localizer.tr(Loc("Timed out"));
    case VerificationState::cancelled:
        return localizer.tr(Loc("Stopped before finishing"));
    }
    return {};
}

ChecksPaneView checksView(const AppModel& model, const TaskRecord& task, bool embedded,
                          Localizer& localizer) {
    ChecksPaneView view;
    if (!task.verification) {
        auto project = model.project(task.projectID);
        // A project the model does not find counts as one without a check command.
        const bool command = project && !project->testCommand.empty();
        if (embedded) {
            view.shows = ChecksPaneView::Shows::sentence;
            view.description =
                localizer.tr(command ? Loc("Checks run after the agent finishes and its result is saved.")
                                     : Loc("No check command is set for this project."));
        } else {
            view.shows = ChecksPaneView::Shows::emptyState;
            view.title = localizer.tr(command ? Loc("Checks have not run") : Loc("No check command"));
            view.description =
                localizer.tr(command ? Loc("They run after the agent finishes and its result is saved.")
                                     : Loc("Set a check command for this project in Settings. Fern Bright "
                                           "runs it against every "
                                           "saved result and records the exit code."));
        }
        return view;
    }
    const auto& run = *task.verification;
    view.shows = ChecksPaneView::Shows::run;
    // The candidate is cut to its first 12 characters; a shorter one stays whole.
    view.fields = {
        {localizer.tr(Loc("Result")), checkLabel(run, localizer), false},
        {localizer.tr(Loc("Command")), run.command, true},
        {localizer.tr(Loc("Ran on")), run.candidate.substr(0, 12), true},
    };
    // An unfinished run gets no "Took" row. The cast drops the fraction: 1.2345 s becomes 1234 ms.
    if (run.finishedAt) {
        auto ms = static_cast<std::int64_t>(run.finishedAt->secondsSince(run.startedAt) * 1000);
        view.fields.push_back({localizer.tr(Loc("Took")), Format::duration(ms, localizer), false});
    }
    view.log = model.checkLog().empty() ? run.tail : model.checkLog();
    view.logHeight = embedded ? 220 : 2000;
    // A task that belongs to a group never offers another run, whatever its state.
    view.runAgain =
        !task.group && (task.state == TaskState::reviewReady || task.state == TaskState::accepted);
    // `runAgain` stays true when a reason is set, so the pane can offer the button and still
    // explain why it is off.
    if (auto why = cutOffReason(model); why && view.runAgain) view.why = localizer.tr(*why);
    view.logKey = task.id.string() + "-" + std::string(rawValue(run.state));
    return view;
}

void runChecksAgain(AppModel& model, const UUID& task) {
    model.run(CommandOp{CommandOp::verify{task}});
}

} // namespace fb
