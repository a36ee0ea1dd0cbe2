/*
 * Builds the composer's view from the task's state and the draft, and sends that draft as a
 * command. Both paths trim the draft and ask cutOffReason, so a blank draft or a cut-off service
 * blocks the button and the sending alike.
 */
#include "TaskComposerView.hpp"

#include "LastKnown.hpp"

#include "FBCore/Unicode.hpp"

namespace fb {

namespace {

Loc placeholder(TaskState state) {
    switch (state) {
    case TaskState::stopping:
        return "Stopping\u2026";
    case TaskState::stopped:
    case TaskState::reviewReady:
    case TaskState::accepted:
    case TaskState::failed:
    case TaskState::cancelled:
    case TaskState::attention:
        return "Ask for a change or a next step\u2026";
    default:
        return "Queue a follow-up for when this turn ends\u2026";
    }
}

// A stopping task takes no text even with a worktree. Otherwise a worktree is enough; without one,
// the four ended states listed here refuse, while reviewReady and attention still accept.
bool fieldEnabled(const TaskRecord& task) {
    if (task.state == TaskState::stopping) return false;
    if (!task.worktree.empty()) return true;
    switch (task.state) {
    case TaskState::stopped:
    case TaskState::accepted:
    case TaskState::failed:
    case TaskState::cancelled:
        return false;
    default:
        return true;
    }
}

std::string_view trimmedDraft(const std::string& draft) {
    return unicode::trimmed(draft, unicode::isBlankOrNewline);
}

} // namespace

TaskComposerView taskComposer(const AppModel& model, const TaskRecord& task, const TaskDetailState& state,
                              Localizer& localizer) {
    TaskComposerView view{localizer.tr(placeholder(task.state)),
                          fieldEnabled(task),
                          !trimmedDraft(state.draft).empty(),
                          localizer.tr("Send"),
                          std::nullopt,
                          state.composing};
    // Overrides the draft's verdict, so a written draft stays visible but cannot go out.
    if (auto why = cutOffReason(model)) {
        view.canSend = false;
        view.unavailable = localizer.tr(*why);
    }
    return view;
}

bool send(TaskDetailState& state, AppModel& model, const TaskRecord& task) {
    // Copied into its own string, because the trimmed view points into the draft that is cleared
    // below.
    std::string text(trimmedDraft(state.draft));
    // Refused unsent, the draft would be lost: it stays for when the service answers.
    if (text.empty() || cutOffReason(model)) return false;
    state.draft.clear();
    model.run(CommandOp{CommandOp::sendMessage{task.id, std::move(text)}});
    ++state.sent;
    state.following = true;
    return true;
}

} // namespace fb
