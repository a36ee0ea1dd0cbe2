/*
 * Builds the Agents pane from the draft and the model, and takes the pane's edits. A setter
 * changes the draft and learns whether it really changed; pickers and switches hand that answer to
 * send, while text fields leave their edit waiting for submit or disappear. Sending goes through
 * this class's commit rather than the draft's own, because the hosts lists must be tidied first.
 * view keeps no state and builds every section again at each call.
 */
#include "SettingsAgents.hpp"

#include "LastKnown.hpp"
#include "Paths.hpp"
#include "SettingsHarness.hpp"
#include "SettingsLists.hpp"

namespace fb {

namespace {

/// Codex and Claude Code: model, effort and arguments outside Simple mode.
AgentSection subscriptionSection(AgentKind kind, const AgentContext& context) {
    auto& localizer = context.localizer;
    AgentSection section = agentSection(kind, context);
    if (context.model.mode() == ViewMode::simple) return section;
    section.model = TextRow{localizer.tr(Loc("Model")), context.draft.config(kind).model,
                            localizer.tr(Loc("Agent default"))};
    section.effort = effortPicker(kind, context);
    section.arguments = argumentsRow(kind, context);
    return section;
}

AgentSection rodezSection(const AgentContext& context) {
    constexpr auto kind = AgentKind::gcode;
    auto& localizer = context.localizer;
    const auto config = context.draft.config(kind);
    AgentSection section = agentSection(kind, context);
    // The help text explains the row while no folder is chosen, and gives the folder's place
    // afterwards. With the home folder /Users/me, the folder /Users/me/Models/tiny is shown as
    // "tiny" with "~/Models/tiny" as help.
    if (config.localModel.empty())
        section.localModel = LocalModelRow{
            localizer.tr(Loc("None chosen")), false,
            localizer.tr(Loc("An MLX model folder, served on this Mac by R-Odez's own model server"))};
    else
        section.localModel = LocalModelRow{lastPathComponent(config.localModel), true,
                                           homeForm(config.localModel, context.home)};
    section.models = TextRow{localizer.tr(Loc("Cloud models")), SettingsLists::listText(config.models),
                             "anthropic:claude-haiku-5-5, openai:gpt-6.1-terra"};
    // With no model to choose from, the picker is left out altogether.
    if (auto list = context.draft.models(kind, {}); !list.empty()) {
        Picker<std::string> picker{localizer.tr(Loc("Default model")), config.model, {}};
        // An empty model needs an option to match the selection. Once a model is set this option
        // is gone, so the picker cannot go back to none.
        if (config.model.empty()) picker.options.push_back({"", localizer.tr(Loc("Choose…"))});
        for (const auto& id : list)
            picker.options.push_back({id, modelTitle(id, kind, context)});
        // This stays a plain picker however long the list is; the change to a menu is made only
        // for harness sections.
        section.defaultModel = DefaultModelRow{std::move(picker), false, {}};
    }
    // Unlike the subscription agents, this section keeps its models and effort in Simple mode.
    // Only the arguments go, since argumentsRow checks the mode itself.
    section.effort = effortPicker(kind, context);
    section.arguments = argumentsRow(kind, context);
    section.footnotes = {localizer.tr(Loc("Cloud models are written provider:model and use the key saved in "
                                          "R-Odez. The local model runs on this Mac and uses no account."))};
    return section;
}

/// The agents whose default model is a picker, which sends at once.
bool picksModel(AgentKind kind) {
    return kind == AgentKind::gcode || kind == AgentKind::dsh || kind == AgentKind::opencode;
}

} // namespace

// `alive` holds the pane's address and dies with the pane, after which weak copies no longer lock.
// The draft member cannot be copied, so neither can the pane, and the address stays right.
AgentSettings::AgentSettings(AppModel& model) : draft(model), alive(std::make_shared<AgentSettings*>(this)) {}

bool AgentSettings::editAgent(AgentKind kind, const std::function<void(AgentConfig&)>& change) {
    // The change works on a copy of the agent's config, inside the copy of the settings that
    // draft.edit makes. The result is false when nothing differs, and also when the draft refuses
    // edits because the service is cut off.
    return draft.edit([&](HostSettings& settings) {
        auto config = settings.config(kind);
        change(config);
        // An entry is written only when the config differs. Storing one that repeats the values in
        // force could make the draft unequal to the model's settings and cause a needless send.
        if (config != settings.config(kind)) settings.agents[std::string(rawValue(kind))] = std::move(config);
    });
}

void AgentSettings::send(bool changed) {
    if (changed) commit();
}

void AgentSettings::setPath(AgentKind kind, std::string path) {
    editAgent(kind, [&](AgentConfig& c) { c.path = std::move(path); });
}

void AgentSettings::setArguments(AgentKind kind, std::string_view text) {
    editAgent(kind, [&](AgentConfig& c) { c.extraArgs = SettingsLists::arguments(text); });
}

void AgentSettings::setModelList(AgentKind kind, std::string_view text) {
    editAgent(kind, [&](AgentConfig& c) { c.models = SettingsLists::models(text); });
}

void AgentSettings::setHostList(AgentKind kind, std::string_view text) {
    editAgent(kind, [&](AgentConfig& c) { c.hosts = SettingsLists::hosts(text); });
}

void AgentSettings::setModel(AgentKind kind, std::string model) {
    const bool changed = editAgent(kind, [&](AgentConfig& c) { c.model = std::move(model); });
    // The draft changes for every kind, but a text field must not send while the user is still
    // typing.
    if (picksModel(kind)) send(changed);
}

void AgentSettings::setEffort(AgentKind kind, std::string effort) {
    send(editAgent(kind, [&](AgentConfig& c) { c.effort = std::move(effort); }));
}

void AgentSettings::setAutoAllow(bool allow) {
    send(editAgent(AgentKind::opencode, [&](AgentConfig& c) { c.autoAllow = allow; }));
}

void AgentSettings::setDefaultBudget(double points) {
    // draft.edit compares the settings as a whole, so choosing the budget already in place returns
    // false and sends nothing.
    send(draft.edit([&](HostSettings& s) { s.defaultBudget = points; }));
}

void AgentSettings::setDefaultSpend(double dollars) {
    send(draft.edit([&](HostSettings& s) { s.defaultSpend = dollars; }));
}

void AgentSettings::setOutputLimit(bool on) {
    send(draft.edit([&](HostSettings& s) { s.defaultOutputLimit = on; }));
}

void AgentSettings::setFallback(bool on) {
    send(draft.edit([&](HostSettings& s) { s.fallback = on; }));
}

void AgentSettings::setFallbackModel(std::string model) {
    send(draft.edit([&](HostSettings& s) { s.fallbackModel = std::move(model); }));
}

void AgentSettings::chooseLocalModel(FolderChooser& chooser, Localizer& localizer) {
    std::weak_ptr<AgentSettings*> pane = alive;
    chooser.chooseFolder(localizer.tr(Loc("Choose")), localizer.tr(Loc("Choose the folder of an MLX model")),
                         [pane](std::optional<std::filesystem::path> folder) {
                             // The pane must still exist and a folder must have been given;
                             // otherwise the settings stay as they are.
                             if (auto self = pane.lock(); self && folder)
                                 (*self)->useLocalModel(folder->string());
                         });
}

void AgentSettings::useLocalModel(const std::string& folder) {
    editAgent(AgentKind::gcode, [&](AgentConfig& c) {
        c.localModel = folder;
        // A default already chosen is kept: only an empty one becomes "local".
        if (c.model.empty()) c.model = "local";
    });
    // The edit's result is not looked at, so choosing the same folder again still sends text edits
    // that were waiting.
    commit();
}

void AgentSettings::checkAgain() {
    // The commit comes first so that a path just typed is handed over before the check is asked
    // for.
    commit();
    draft.model().run(CommandOp{CommandOp::refreshAgents{}});
}

void AgentSettings::commit() {
    // Tidying is itself an edit of the draft, so it has to come before the draft is compared and
    // sent. Lists that are already tidy leave the draft as it was.
    draft.edit(SettingsLists::tidyHosts);
    draft.commit();
}

AgentsView AgentSettings::view(Date now, const std::string& home, Localizer& localizer) const {
    // The context only refers to the draft's value, the home folder and the localizer, so it must
    // not outlive this call.
    const AgentContext context{draft.value(), draft.model(), now, home, localizer};
    AgentsView view;
    for (auto kind : {AgentKind::codex, AgentKind::claude})
        view.agents.push_back(subscriptionSection(kind, context));
    view.agents.push_back(rodezSection(context));
    for (auto kind : {AgentKind::dsh, AgentKind::opencode})
        view.agents.push_back(harnessSection(kind, context));
    view.usage = usageView(draft.value(), localizer);
    // The sections are built either way, so the pane still shows its settings while the controls
    // are off.
    if (auto why = cutOffReason(draft.model())) view.why = localizer.tr(*why);
    return view;
}

} // namespace fb
