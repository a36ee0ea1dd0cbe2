/*
 * Builds the composer's project, agent, access and model controls from the model and the facts
 * already derived from it. Each builder only reads: an item carries a ComposerAction, and nothing
 * changes until that action is performed. The chip shows the current choice, and the items list
 * what can replace it.
 */
#include "ComposerChoices.hpp"

#include "DisplayRules.hpp"

namespace fb {

ComposerMenu projectMenu(const AppModel& model, const ComposerFacts& facts, Localizer& localizer) {
    ComposerMenu menu;
    menu.chip = {facts.project ? facts.project->name : localizer.tr("Choose project"), "folder"};
    menu.accessibility = localizer.tr("Project");
    for (const auto& project : model.projects())
        menu.items.push_back(
            ComposerMenuItem::button(project.name, {ComposerAction::chooseProject{project.id}}));
    menu.items.push_back(ComposerMenuItem::divider());
    menu.items.push_back(
        ComposerMenuItem::button(localizer.tr("Add Repository…"), {ComposerAction::addRepository{}}));
    return menu;
}

ComposerMenu agentMenu(const AppModel& model, const ComposerFacts& facts, Localizer& localizer) {
    ComposerMenu menu;
    menu.chip = {agentName(facts.chosenAgent, localizer), "cpu"};
    menu.accessibility = localizer.tr("Agent");
    for (auto kind : allCases<AgentKind>()) {
        auto status = model.agent(kind);
        std::string name = agentName(kind, localizer);
        // The marked item keeps its action, so an agent that is not available can still be chosen.
        if (!status || !status->available()) name = localizer.tr(Loc("%@ — not available", name));
        menu.items.push_back(ComposerMenuItem::button(std::move(name), {ComposerAction::chooseAgent{kind}}));
    }
    return menu;
}

ComposerMenu accessMenu(const AppModel& model, Localizer& localizer) {
    ComposerMenu menu;
    // Until the user picks an access mode, the chip shows the default from the settings.
    auto current = model.draftAccess().value_or(model.settings->defaultAccess);
    menu.chip = {localizer.trText(label(current)), "hand.raised"};
    menu.accessibility = localizer.tr("Access");
    for (auto mode : allCases<AccessMode>())
        menu.items.push_back(ComposerMenuItem::button(localizer.trText(label(mode)) + " — " +
                                                          localizer.trText(explanation(mode)),
                                                      {ComposerAction::chooseAccess{mode}}));
    return menu;
}

ModelControl modelControl(const AppModel& model, const ComposerState& state, const ComposerFacts& facts,
                          Localizer& localizer) {
    const auto agent = facts.chosenAgent;
    const auto& settings = model.settings();
    ModelControl control;
    auto offered = model.models(agent);
    // With no models to list, the name is typed instead: `field` is set and the menu stays empty.
    if (offered.empty()) {
        control.field = localizer.tr("Model (agent default)");
        return control;
    }
    auto& menu = control.menu;
    // These two agents get no "own default" item, and their chip asks for a choice while neither
    // the state nor the facts name a model.
    const bool needsModel = agent == AgentKind::gcode || agent == AgentKind::dsh;
    // An empty name in the state means "follow the default", so the chip shows the default's label
    // in its place.
    const auto& shown = state.modelName.empty() ? facts.defaultModel : state.modelName;
    menu.chip = {shown.empty() ? localizer.tr(needsModel ? "Choose model" : "Default model")
                               : settings.modelLabel(shown, agent),
                 "cube"};
    menu.accessibility = localizer.tr("Model");
    // Offered only when no default model is known; otherwise the default is marked in the list
    // below and serves the same purpose. Its action carries an empty name.
    if (facts.defaultModel.empty() && !needsModel) {
        menu.items.push_back(ComposerMenuItem::button(localizer.tr(Loc("%@’s own default", label(agent))),
                                                      {ComposerAction::chooseModel{""}}));
        menu.items.push_back(ComposerMenuItem::divider());
    }
    for (auto& name : offered) {
        // With models A and B offered and B the default, picking A sends "A" and picking B sends
        // an empty name. The chip reads B's label after the second pick, because an empty name
        // falls back to the default.
        const bool isDefault = name == facts.defaultModel;
        auto text = settings.modelLabel(name, agent);
        if (isDefault) text = localizer.tr(Loc("%@ — default", text));
        // Picking the default stores nothing: the task follows the engine's default.
        menu.models.push_back({name, std::move(text), {ComposerAction::chooseModel{isDefault ? "" : name}}});
    }
    return control;
}

} // namespace fb
