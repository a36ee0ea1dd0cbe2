#pragma once
// The message composer under the task detail's timeline: its placeholder by state, when its field and
// its send button work, and sending the draft.

#include "TaskDetailView.hpp"

#include <string>

namespace fb {

struct TaskComposerView {
    std::string placeholder;
    bool fieldEnabled = true;
    /// Depends on the draft alone: something is left once it is trimmed.
    bool canSend = false;
    std::string sendLabel;
    /// The border shows the accent colour while the field has the focus.
    bool focused = false;

    bool operator==(const TaskComposerView&) const = default;
};
TaskComposerView taskComposer(const TaskRecord& task, const TaskDetailState& state,
                              Localizer& localizer = Localizer::shared());

/// Sends the trimmed draft as a follow-up message and empties the draft, then follows the timeline's end
/// again; a blank draft sends nothing and stays. Whether it sent.
bool send(TaskDetailState& state, AppModel& model, const TaskRecord& task);

} // namespace fb
