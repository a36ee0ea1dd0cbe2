/*
 * Builds the sections of DeepSeek Harness and OpenCode on top of the shared agentSection. The
 * models the engine reported go two ways: their count into the models field's prompt, and the list
 * into the draft's models, from which the default-model picker is made. The helpers test for one
 * of the two kinds and treat anything else as the other, and not all test for the same one, so a
 * third kind would need its own case in each.
 */
#include "SettingsHarness.hpp"

#include "ModelChoices.hpp"
#include "SettingsLists.hpp"

namespace fb {

namespace {

// A missing status and a status without models both give an empty list, so callers need not tell
// them apart.
std::vector<std::string> offered(AgentKind kind, const AppModel& model) {
    auto status = model.agent(kind);
    return status && status->models ? *status->models : std::vector<std::string>{};
}

// The prompt stands in the models field while the user has listed none. DeepSeek Harness shows its
// suggested models. OpenCode shows how many it reported, so 12 reads "All 12 that OpenCode lists",
// or the start of a model id, untranslated, when it reported none.
std::string modelsPrompt(AgentKind kind, std::size_t offeredCount, Localizer& localizer) {
    if (kind == AgentKind::dsh) return SettingsLists::listText(suggestedModels(kind));
    if (offeredCount > 0) return localizer.tr(Loc("All %@ that OpenCode lists", offeredCount));
    return "openrouter/…";
}

std::vector<std::string> footnotes(AgentKind kind, Localizer& localizer) {
    if (kind == AgentKind::opencode)
        return {localizer.tr(
                    Loc("OpenCode uses the providers you signed in to with it, such as OpenRouter. A model "
                        "whose name ends in :free or -free costs nothing; any other is billed to your "
                        "account with that provider, and OpenCode reports what a task has cost, so a task "
                        "can be given a budget in dollars.")),
                localizer.tr(
                    Loc("OpenCode has no sandbox of its own, so Fern Bright starts it inside one: it can "
                        "change files in the task’s worktree and nowhere else, and it reaches the network "
                        "only at the hosts above. Any other host asks first, whichever answer is chosen for "
                        "its own questions. A host of another provider you use goes in the list."))};
    return {localizer.tr(
                Loc("DeepSeek Harness uses the DeepSeek account you signed in to with it and bills that "
                    "account’s balance. It does not report what a task costs, so a task on it is held to "
                    "what it writes instead: five times the longest answer its model can give, counted from "
                    "the harness’s own record of each answer.")),
            localizer.tr(
                Loc("Fern Bright starts DeepSeek Harness inside its own sandbox, in place of the harness’s, "
                    "which lets commands onto the network: it can change files in the task’s worktree and "
                    "nowhere else, and it reaches the network only at the hosts above. Any other host asks "
                    "first."))};
}

/// A picker up to 16 models, a menu grouped by maker past them.
DefaultModelRow defaultModelRow(AgentKind kind, const std::vector<std::string>& list,
                                const AgentContext& context) {
    auto& localizer = context.localizer;
    const auto model = context.draft.config(kind).model;
    const std::string defaultTitle =
        kind == AgentKind::dsh
            ? localizer.tr(Loc("%@ (first in the list)", modelTitle(list.front(), kind, context)))
            : localizer.tr(Loc("%@’s own default", label(kind)));
    DefaultModelRow row;
    row.picker = {localizer.tr(Loc("Default model")), model, {{"", defaultTitle}}};
    for (const auto& id : list)
        row.picker.options.push_back({id, modelTitle(id, kind, context)});
    // Only the models count, not the default option before them: 16 models stay a picker and 17
    // make a menu.
    row.menu = list.size() > ModelChoices::flatLimit;
    // The label comes from the chosen id rather than from a search of the options, so a model that
    // has since left the list still has a title. It is filled in for a plain picker too.
    row.menuLabel = model.empty() ? defaultTitle : modelTitle(model, kind, context);
    return row;
}

} // namespace

AgentSection harnessSection(AgentKind kind, const AgentContext& context) {
    auto& localizer = context.localizer;
    const auto config = context.draft.config(kind);
    // Read once, so that the count in the prompt and the models in the picker rest on the same
    // report.
    const auto offers = offered(kind, context.model);
    AgentSection section = agentSection(kind, context);
    section.models = TextRow{localizer.tr(Loc("Models")), SettingsLists::listText(config.models),
                             modelsPrompt(kind, offers.size(), localizer)};
    // An empty list leaves the row out, which also keeps the call within what defaultModelRow
    // requires.
    if (auto list = context.draft.models(kind, offers); !list.empty())
        section.defaultModel = defaultModelRow(kind, list, context);
    section.effort = effortPicker(kind, context);
    // The other kind leaves this empty, and an absent row is not shown.
    if (kind == AgentKind::opencode)
        section.autoAllow = Picker<bool>{
            localizer.tr(Loc("When it asks during a task")),
            config.autoAllow,
            {{false, localizer.tr(Loc("Ask me"))}, {true, localizer.tr(Loc("Allow without asking"))}}};
    // The field holds the hosts from the user's config; the prompt names those that belong to the
    // agent's kind.
    section.hosts = TextRow{localizer.tr(Loc("Hosts it may reach")), SettingsLists::listText(config.hosts),
                            localizer.tr(Loc("Only its own: %@", SettingsLists::listText(hosts(kind))))};
    // Simple mode empties only this row here; models, effort and hosts are set in every mode.
    section.arguments = argumentsRow(kind, context);
    section.footnotes = footnotes(kind, localizer);
    return section;
}

} // namespace fb
