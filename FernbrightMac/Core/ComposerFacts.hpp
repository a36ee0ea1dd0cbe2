#pragma once
// The composer's own state and what it derives from the model on every render: the project, the
// agents, the model, whether Start is possible, which limit applies, and the new task Start sends.

#include "AppModel.hpp"

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace fb {

/// What the composer keeps of its own while it is on screen; it starts afresh each time it is shown.
struct ComposerState {
    std::string prompt;
    /// As typed or picked; empty: the agent's default.
    std::string modelName;
    /// Sent in Expert mode only.
    std::string title;
    /// Empty: the checkout's current HEAD.
    std::string baseRef;
    /// As chosen; one whose task is deleted meanwhile stays here but is neither shown nor sent.
    std::set<UUID> dependsOn;
    /// None: the settings' default; 0 (or false): no limit.
    std::optional<double> budgetChoice;
    std::optional<double> spendChoice;
    std::optional<bool> outputChoice;
    /// From Start until the engine's answer is handled.
    bool starting = false;

    bool operator==(const ComposerState&) const = default;
};

struct ComposerFacts {
    std::optional<Project> project;
    /// The real agents the engine found without a problem, in menu order.
    std::vector<AgentKind> installed;
    AgentKind chosenAgent = AgentKind::codex;
    /// What the chosen agent runs when the user picks no model.
    std::string defaultModel;
    /// What the task will effectively run, for the texts and the paid-model test.
    std::string chosenModel;
    bool ready = false;
    /// Billed by the request: takes a spending budget.
    bool paidModel = false;
    /// DeepSeek Harness with its output limit on.
    bool limited = false;
    /// Where a spending-budget task carries on, when that is a free local model.
    std::optional<AppModel::Target> freeTarget;
    /// The choices, or the settings' defaults while none is made; 0 or below: no budget.
    double budget = 0;
    double spend = 0;
    /// The chosen dependencies the engine would accept: those still in the project.
    std::vector<UUID> dependencies;

    bool operator==(const ComposerFacts&) const = default;
};

ComposerFacts composerFacts(const AppModel& model, const ComposerState& state);
/// The request Start sends; the facts are those of the same model and state.
NewTask newTask(const AppModel& model, const ComposerState& state, const ComposerFacts& facts);

} // namespace fb
