#pragma once
// The message composer under the task detail's timeline: its placeholder by state, when its field and
// its send button work, and sending the draft.

#include "TaskDetailView.hpp"

#include <optional>
#include <string>

namespace fb {

struct TaskComposerView {
    std::string placeholder;
    bool fieldEnabled = true;
    /// Something is left of the draft once it is trimmed, and the service answers.
    bool canSend = false;
    std::string sendLabel;
    /// Why nothing can be sent now: the window is cut off from the service.
    std::optional<std::string> unavailable;
    /// The border shows the accent colour while the field has the focus.
    bool focused = false;

    bool operator==(const TaskComposerView&) const = default;
};
TaskComposerView taskComposer(const AppModel& model, const TaskRecord& task, const TaskDetailState& state,
                              Localizer& localizer = Localizer::shared());

/// Sends the trimmed draft as a follow-up message and empties the draft, then follows the timeline's end
/// again; a blank draft, or one while the service does not answer, sends nothing and stays. Whether it
/// sent.
bool send(TaskDetailState& state, AppModel& model, const TaskRecord& task);

} // namespace fb
