/*
 * Shows the General pane and sends its edits as they are made. The limits are driven by one table:
 * facts ties each to its title, range, step and settings field, and stepping, reading and display
 * all go through it, so they cannot disagree. The view takes the interface mode and appearance
 * from the model, but agent, access and limits from the draft, so an edit shows before the engine
 * has answered.
 */
#include "SettingsGeneral.hpp"

#include "DisplayRules.hpp"
#include "LastKnown.hpp"

#include <algorithm>

namespace fb {

namespace {

struct LimitFacts {
    const char* title;
    std::int64_t minimum, maximum, step;
    // A pointer to a member of HostSettings, which lets the same code read and write whichever
    // limit it is given.
    std::int64_t HostSettings::*field;
};

// The switch has no default, so a compiler can warn when a new Limit has no case. The last case
// breaks to the return below, which gives every path a value.
LimitFacts facts(Limit limit) {
    switch (limit) {
    case Limit::maxActive:
        return {"Agents working at once: %@", 1, HostSettings::maxActiveLimit, 1, &HostSettings::maxActive};
    case Limit::approvalMinutes:
        return {"Approvals expire after %@ min", 1, 120, 1, &HostSettings::approvalMinutes};
    case Limit::turnTimeoutMinutes:
        return {"Stop a turn after %@ min", 5, 480, 5, &HostSettings::turnTimeoutMinutes};
    case Limit::verifyTimeoutMinutes:
        break;
    }
    return {"Stop checks after %@ min", 1, 240, 1, &HostSettings::verifyTimeoutMinutes};
}

Loc modeNote(ViewMode mode) {
    switch (mode) {
    case ViewMode::simple:
        return "Simple shows what needs you and what is happening, nothing else.";
    case ViewMode::pro:
        return "Pro adds every command and edit, agent and branch controls, and the inspector's details.";
    case ViewMode::expert:
        break;
    }
    return "Expert puts everything on screen at once: every action as a button, every fact about the task, "
           "and the Host's own state.";
}

// An enumerator added without a case here and in modeNote would be shown with Expert's texts, as
// both fall through to their last return.
Loc modeTitle(ViewMode mode) {
    switch (mode) {
    case ViewMode::simple:
        return "Simple";
    case ViewMode::pro:
        return "Pro";
    case ViewMode::expert:
        break;
    }
    return "Expert";
}

Loc appearanceTitle(Appearance appearance) {
    switch (appearance) {
    case Appearance::system:
        return "System";
    case Appearance::light:
        return "Light";
    case Appearance::dark:
        break;
    }
    return "Dark";
}

} // namespace

std::int64_t limitValue(const HostSettings& settings, Limit limit) {
    return settings.*facts(limit).field;
}

void GeneralSettings::setAgent(AgentKind agent) {
    send(draft.edit([agent](HostSettings& s) { s.defaultAgent = agent; }));
}

void GeneralSettings::setAccess(AccessMode access) {
    send(draft.edit([access](HostSettings& s) { s.defaultAccess = access; }));
}

void GeneralSettings::step(Limit limit, int direction) {
    const auto f = facts(limit);
    send(draft.edit([&](HostSettings& s) {
        // The clamp also decides whether anything is sent. A turn timeout of 480 stepped up gives
        // 485, is held to 480, and leaves the draft unchanged, so no commit follows. A value of 7
        // stepped down gives 2 and becomes 5.
        s.*f.field = std::clamp(s.*f.field + direction * f.step, f.minimum, f.maximum);
    }));
}

void GeneralSettings::send(bool changed) {
    if (changed) draft.commit();
}

GeneralView GeneralSettings::view(Localizer& localizer) const {
    const auto& model = draft.model();
    const auto& settings = draft.value();
    GeneralView view;
    view.mode = {localizer.tr(Loc("Interface")), model.mode(), {}};
    for (auto mode : allCases<ViewMode>())
        view.mode.options.push_back({mode, localizer.tr(modeTitle(mode))});
    view.modeNote = localizer.tr(modeNote(model.mode()));
    view.appearance = {localizer.tr(Loc("Appearance")), model.appearance(), {}};
    for (auto appearance : allCases<Appearance>())
        view.appearance.options.push_back({appearance, localizer.tr(appearanceTitle(appearance))});
    view.agent = {localizer.tr(Loc("Agent")), settings.defaultAgent, {}};
    for (auto kind : allCases<AgentKind>())
        view.agent.options.push_back({kind, agentName(kind, localizer)});
    view.access = {localizer.tr(Loc("Access")), settings.defaultAccess, {}};
    for (auto access : allCases<AccessMode>())
        view.access.options.push_back({access, localizer.trText(label(access))});
    view.accessNote = localizer.trText(explanation(settings.defaultAccess));
    // The rows follow the order of allLimits, not that of the cases in facts.
    for (auto limit : allLimits) {
        const auto f = facts(limit);
        // The value is shown as stored, without clamping; one outside the range stays visible
        // until a step brings it back in.
        const auto value = settings.*f.field;
        // The value fills the title's %@, so 30 reads "Stop a turn after 30 min".
        view.limits.push_back(
            {limit, localizer.tr(Loc(f.title, value)), value, f.minimum, f.maximum, f.step});
    }
    if (auto why = cutOffReason(model)) view.why = localizer.tr(*why);
    return view;
}

} // namespace fb
