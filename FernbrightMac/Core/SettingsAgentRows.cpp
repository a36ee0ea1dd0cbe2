/*
 * Turns what the engine reports of an agent, and the draft's settings for it, into plain row
 * values whose texts are already translated. agentSection makes the base that a pane section
 * starts from, and the effort, arguments and model-title functions are called separately to fill
 * in the rest. Nothing here changes or sends a setting: the rows are computed anew from the
 * context at each call.
 */
#include "SettingsAgentRows.hpp"

#include "Paths.hpp"
#include "SettingsLists.hpp"

#include <cctype>

namespace fb {

StatusRow statusRow(AgentKind kind, const std::optional<AgentStatus>& status, const AgentConfig& config,
                    Date now, const std::string& home, Localizer& localizer) {
    StatusRow row;
    // A status that has not arrived counts as not working, so a row that is still checking has the
    // warning symbol and ink.
    const bool works = status && !status->problem;
    row.symbol = works ? "checkmark.circle.fill" : "exclamationmark.triangle.fill";
    row.ink = works ? Ink::accent : Ink::warn;
    // The first matching case wins, so the order matters. The advice to install appears only while
    // no path is set; once the user has entered one, the problem's own text is shown instead.
    if (!status)
        row.headline = localizer.tr(Loc("Checking…"));
    else if (status->problem && config.path.empty())
        row.headline =
            localizer.tr(Loc("%@ was not found. Install %@, or enter the full path of its command below.",
                             executableName(kind).value_or(""), label(kind)));
    else if (status->problem)
        row.headline = localizer.trText(*status->problem);
    else if (status->version)
        row.headline = localizer.trText(*status->version);
    else
        row.headline = localizer.tr(Loc("Found"));
    // Everything below reads through the optional, so a missing status has to leave here.
    if (!status) return row;

    if (status->path) row.path = homeForm(*status->path, home);
    if (status->limit) {
        auto summary = status->limit->summary(now, {localizer.formatLocale(), {}});
        if (!summary.empty()) {
            row.usage = localizer.trText(summary);
            // The same `now` gives the summary and its ink, so the text and the colour describe
            // one moment.
            row.usageInk = status->limit->isOut(now) ? Ink::warn : Ink::secondary;
        }
    }
    if (status->notice && !status->notice->empty()) {
        // With a sign-in command the notice becomes a fixed instruction, and the command itself
        // goes in signIn. The command reaches the row only together with a notice that is not
        // empty.
        row.notice = status->signIn
                         ? localizer.tr(Loc("Not signed in. Run the sign-in command in Terminal, then "
                                            "check again."))
                         : localizer.trText(*status->notice);
        row.signIn = status->signIn;
    }
    return row;
}

bool showsPath(ViewMode mode, const std::optional<AgentStatus>& status) {
    return mode != ViewMode::simple || (status && status->problem);
}

AgentSection agentSection(AgentKind kind, const AgentContext& context) {
    auto& localizer = context.localizer;
    const auto status = context.model.agent(kind);
    const auto config = context.draft.config(kind);
    AgentSection section;
    section.kind = kind;
    section.header = std::string(label(kind));
    section.status = statusRow(kind, status, config, context.now, context.home, localizer);
    // The field holds the path from the draft; where the engine found the agent is in the status
    // row.
    if (showsPath(context.model.mode(), status))
        section.path =
            TextRow{localizer.tr(Loc("Path")), config.path, localizer.tr(Loc("Found automatically"))};
    return section;
}

Picker<std::string> effortPicker(AgentKind kind, const AgentContext& context) {
    auto& localizer = context.localizer;
    Picker<std::string> picker{localizer.tr(Loc("Effort")), context.draft.config(kind).effort, {}};
    // The empty id matches a config with no effort set, so the picker has an option to select
    // then.
    picker.options.push_back({"", localizer.tr(Loc("Agent default"))});
    for (const auto& effort : efforts(kind)) {
        std::string title = effort;
        // Only the title is capitalised: "high" keeps the id "high" and is shown as "High".
        // toupper is undefined for negative values, hence the cast to unsigned char.
        if (!title.empty()) title[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(title[0])));
        picker.options.push_back({effort, localizer.trText(title)});
    }
    return picker;
}

std::optional<TextRow> argumentsRow(AgentKind kind, const AgentContext& context) {
    if (context.model.mode() == ViewMode::simple) return std::nullopt;
    auto& localizer = context.localizer;
    return TextRow{localizer.tr(Loc("Extra arguments")),
                   SettingsLists::argumentsText(context.draft.config(kind).extraArgs),
                   localizer.tr(Loc("None"))};
}

std::string modelTitle(const std::string& id, AgentKind kind, const HostSettings& settings,
                       Localizer& localizer) {
    const Loc local("Local model");
    auto label = settings.modelLabel(id, kind);
    // The comparison is with the untranslated key, so it works in whatever language the pane is
    // shown.
    return label == local.key ? localizer.tr(local) : label;
}

std::string modelTitle(const std::string& id, AgentKind kind, const AgentContext& context) {
    return modelTitle(id, kind, context.draft, context.localizer);
}

} // namespace fb
