#pragma once
// Everything the composer shows for the model and its own state: which rows and menus, whether Start
// is possible, the notices and, in Expert mode, the start plan.

#include "ComposerChoices.hpp"
#include "ComposerFacts.hpp"
#include "ComposerMenu.hpp"
#include "ComposerNotices.hpp"

#include <optional>
#include <string>
#include <vector>

namespace fb {

struct ComposerView {
    /// Without projects only the empty state shows, and no Start button.
    bool empty = false;
    /// The title field, in Expert mode.
    bool showsTitle = false;
    ComposerMenu project;
    std::optional<ComposerMenu> agent;
    std::optional<ComposerMenu> access;
    std::optional<ComposerMenu> limit;
    bool canStart = false;
    /// The row of the base branch, the dependencies and the model, outside Simple mode.
    bool secondRow = false;
    ComposerMenu base;
    std::optional<ComposerMenu> dependencies;
    ModelControl model;
    std::vector<ComposerNotice> notices;
    /// In Expert mode with a project; empty otherwise.
    std::vector<PlanRow> plan;

    bool operator==(const ComposerView&) const = default;
};

/// `home` is the user's home folder, which the plan writes as "~".
ComposerView composerView(const AppModel& model, const ComposerState& state, Date now,
                          const std::string& home, Localizer& localizer = Localizer::shared());

} // namespace fb
