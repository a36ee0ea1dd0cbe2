#pragma once
// The composer's choice controls: the project, agent and access menus and the model control.

#include "ComposerFacts.hpp"
#include "ComposerMenu.hpp"

#include <optional>
#include <string>

namespace fb {

ComposerMenu projectMenu(const AppModel& model, const ComposerFacts& facts, Localizer& localizer);
/// Every agent, the demo agent too; one without a status or with a problem is marked, not disabled.
ComposerMenu agentMenu(const AppModel& model, const ComposerFacts& facts, Localizer& localizer);
ComposerMenu accessMenu(const AppModel& model, Localizer& localizer);

/// A text field while the app offers no models for the agent, else a menu of the offered models.
struct ModelControl {
    /// For the field: its placeholder; it shows and edits the state's model name.
    std::optional<std::string> field;
    ComposerMenu menu;
    bool operator==(const ModelControl&) const = default;
};

ModelControl modelControl(const AppModel& model, const ComposerState& state, const ComposerFacts& facts,
                          Localizer& localizer);

} // namespace fb
