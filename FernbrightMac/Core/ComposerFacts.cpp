/*
 * Turns the model and the composer's state into one ComposerFacts value, and then state and facts
 * into the NewTask that Start sends. composerFacts works in a fixed order, since later facts read
 * earlier ones: project and usable agents, then the agent, then its model, then the limits.
 * newTask takes the project, agent and dependencies from the facts but the prompt, model name and
 * limit choices from the state, so both must belong to the same moment.
 */
#include "ComposerFacts.hpp"

#include "FBCore/Unicode.hpp"

#include <algorithm>

namespace fb {

namespace {

// A draft project that is no longer in the list falls through to the first project, so the result
// is empty only when there are no projects at all.
std::optional<Project> chosenProject(const AppModel& model) {
    const auto& projects = model.projects();
    if (auto draft = model.draftProject())
        for (const auto& project : projects)
            if (project.id == *draft) return project;
    if (projects.empty()) return std::nullopt;
    return projects.front();
}

bool usable(const AppModel& model, AgentKind kind) {
    auto status = model.agent(kind);
    return status && status->available();
}

// A draft choice wins even when that agent is unusable; composerFacts then leaves ready false. The
// settings' default gives way only when its status reports a problem and some agent is installed;
// with no status at all it is kept.
AgentKind chosenAgent(const AppModel& model, const std::vector<AgentKind>& installed) {
    if (auto draft = model.draftAgent()) return *draft;
    auto fallback = model.settings->defaultAgent;
    auto status = model.agent(fallback);
    if (status && status->problem && !installed.empty()) return installed.front();
    return fallback;
}

// Only dsh gets a substitute for an empty setting, the first model on offer. For other agents, or
// when nothing is offered, the result stays empty.
std::string defaultModel(const AppModel& model, AgentKind agent) {
    auto configured = model.settings->config(agent).model;
    if (!configured.empty() || agent != AgentKind::dsh) return configured;
    auto offered = model.models(AgentKind::dsh);
    return offered.empty() ? std::string() : offered.front();
}

/// A fallback onto a free local model other than the one chosen.
std::optional<AppModel::Target> freeTarget(const AppModel& model, const std::string& chosenModel) {
    auto target = model.fallbackTarget();
    if (!target || target->model == chosenModel) return std::nullopt;
    // A name that ModelChoice cannot parse is not taken for a free model.
    auto choice = ModelChoice::parse(target->model);
    if (!choice || choice->isPaid()) return std::nullopt;
    return target;
}

/// Dependencies the engine refuses (deleted, or of another project or kind) are left out.
std::vector<UUID> acceptedDependencies(const AppModel& model, const ComposerState& state,
                                       const std::optional<Project>& project) {
    std::vector<UUID> kept;
    if (!project) return kept;
    for (const auto& id : state.dependsOn) {
        auto found = model.tasks->find(id);
        if (found == model.tasks->end()) continue;
        if (found->second.projectID != project->id || found->second.kind != TaskKind::agent) continue;
        kept.push_back(id);
    }
    return kept;
}

} // namespace

ComposerFacts composerFacts(const AppModel& model, const ComposerState& state) {
    ComposerFacts facts;
    facts.project = chosenProject(model);
    for (auto kind :
         {AgentKind::codex, AgentKind::claude, AgentKind::gcode, AgentKind::dsh, AgentKind::opencode})
        if (usable(model, kind)) facts.installed.push_back(kind);
    facts.chosenAgent = chosenAgent(model, facts.installed);
    facts.defaultModel = defaultModel(model, facts.chosenAgent);
    facts.chosenModel = std::string(unicode::trimmed(state.modelName, unicode::isBlank));
    if (facts.chosenModel.empty()) facts.chosenModel = facts.defaultModel;
    // A prompt of only spaces and line breaks does not count, though newTask sends the prompt
    // untrimmed.
    facts.ready = facts.project && !unicode::trimmed(state.prompt, unicode::isBlankOrNewline).empty() &&
                  usable(model, facts.chosenAgent) && !state.starting;

    const auto agent = facts.chosenAgent;
    const auto& settings = model.settings();
    facts.paidModel = agent != AgentKind::mock && agent != AgentKind::dsh && isPaid(agent, facts.chosenModel);
    facts.limited = agent == AgentKind::dsh && state.outputChoice.value_or(settings.defaultOutputLimit);
    if (facts.paidModel) facts.freeTarget = freeTarget(model, facts.chosenModel);
    // An explicit 0 survives value_or and means no budget; the default applies only while nothing
    // is chosen.
    facts.budget = state.budgetChoice.value_or(settings.defaultBudget);
    facts.spend = state.spendChoice.value_or(settings.defaultSpend);
    facts.dependencies = acceptedDependencies(model, state, facts.project);
    return facts;
}

NewTask newTask(const AppModel& model, const ComposerState& state, const ComposerFacts& facts) {
    NewTask request;
    if (facts.project) request.projectID = facts.project->id;
    if (model.mode() == ViewMode::expert) request.title = state.title;
    request.prompt = state.prompt;
    request.agent = facts.chosenAgent;
    // The user's own choice is sent, not facts.chosenModel, so an unpicked model travels as an
    // empty name instead of the default worked out for display.
    request.model = std::string(unicode::trimmed(state.modelName, unicode::isBlank));
    request.access = model.draftAccess();
    request.dependsOn = facts.dependencies;
    if (facts.dependencies.empty()) request.baseRef = state.baseRef;
    if (isSubscription(facts.chosenAgent)) {
        request.budget = state.budgetChoice;
    } else if (facts.chosenAgent == AgentKind::dsh) {
        // The output limit travels in the budget field: on as OutputBudget::grant, off as 0.
        // Without a choice the field keeps its initial value.
        if (state.outputChoice) request.budget = *state.outputChoice ? OutputBudget::grant : 0.0;
    } else if (facts.paidModel) {
        request.budget = state.spendChoice;
    }
    return request;
}

} // namespace fb
