#pragma once
// What a task's four-stop track shows: the stop it stands at, its tone, whether it pulses, the caption
// under the current stop by the task's state, and the one sentence accessibility reads for it.

#include "DisplayRules.hpp"
#include "ViewText.hpp"

#include <array>

namespace fb {

struct FernTrackView {
    /// "Start", "Run", "Verify", "Review".
    std::array<Loc, 4> names{"Start", "Run", "Verify", "Review"};
    int stage = 0;
    Tone tone = Tone::accent;
    bool live = false;
    Loc caption{""};
    /// "Stage %@ of 4, %@: %@" with the stop's number, its translated name and the translated status.
    Loc accessibility{""};
    bool operator==(const FernTrackView&) const = default;
};

FernTrackView fernTrack(const TaskRecord& task, Localizer& localizer = Localizer::shared());
/// The caption under the current stop of a task in this state.
Loc stageCaption(TaskState state);

} // namespace fb
