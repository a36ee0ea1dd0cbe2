#pragma once
// The Now box of a live task: what the agent does at this moment, how many follow-ups wait, and outside
// Simple mode the running command's output.

#include "AppModel.hpp"

#include <optional>
#include <string>

namespace fb {

struct NowBoxView {
    std::string label;
    /// The activity, or the state's label while there is none.
    std::string what;
    /// "3 queued", while follow-ups wait.
    std::optional<std::string> queued;
    /// The live output, at most 140 points high and kept at its end.
    std::optional<std::string> output;
    /// The dot pulses while the task is live.
    bool pulse = false;

    bool operator==(const NowBoxView&) const = default;
};

inline constexpr double nowOutputHeight = 140;

/// The box while the task is live; none in every other state.
std::optional<NowBoxView> nowBox(const AppModel& model, const TaskRecord& task,
                                 Localizer& localizer = Localizer::shared());

} // namespace fb
