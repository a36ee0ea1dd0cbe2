#pragma once
// What keeps a new task from running as the user may expect, told under the composer, and in Expert
// mode the plan of what starting will do.

#include "ComposerFacts.hpp"
#include "ComposerMenu.hpp"
#include "Palette.hpp"

#include <optional>
#include <string>
#include <vector>

namespace fb {

/// What the task's limit means, one sentence per kind of limit; computed once per render.
struct LimitLines {
    std::optional<std::string> budget, spend, output;
    bool operator==(const LimitLines&) const = default;
};

struct NoticeButton {
    std::string text;
    ComposerAction action;
    /// Why the button is off: its action is a command, and the service does not answer.
    std::optional<std::string> why = std::nullopt;
    bool operator==(const NoticeButton&) const = default;
};

struct ComposerNotice {
    /// Stable while the notice shows.
    std::string id;
    std::string message;
    /// `warn` for a problem, `secondary` for information.
    Tone tint = Tone::secondary;
    std::optional<NoticeButton> button;
    bool operator==(const ComposerNotice&) const = default;
};

/// A service that does not answer, the agent, the Host's word on it, its usage and limits, asking on
/// DeepSeek Harness, and the repository, in this order.
std::vector<ComposerNotice> composerNotices(const AppModel& model, const ComposerFacts& facts,
                                            const LimitLines& lines, Date now, Localizer& localizer);

struct PlanRow {
    std::string name;
    std::string value;
    bool mono = false;
    bool operator==(const PlanRow&) const = default;
};

/// Where the repository, worktree and branch will be, where the task starts from, its commands and
/// limits, and the Host's global limits. `home` is the user's home folder, shown as "~".
std::vector<PlanRow> startPlan(const AppModel& model, const Project& project, const ComposerState& state,
                               const ComposerFacts& facts, const LimitLines& lines, const std::string& home,
                               Localizer& localizer);

} // namespace fb
