#pragma once
// The rows of an agent's section in the Agents pane, and those that every section shares: the status the
// engine found, the path field, the effort picker and the extra arguments.

#include "AppModel.hpp"
#include "SettingsRows.hpp"
#include "ViewText.hpp"

#include <optional>
#include <string>
#include <vector>

namespace fb {

/// What the engine found of an agent.
struct StatusRow {
    std::string symbol;
    Ink ink = Ink::warn;
    std::string headline;
    /// Where the agent was found, with the home folder as "~".
    std::optional<std::string> path;
    std::optional<std::string> usage;
    /// Warning while the allowance is out, else secondary.
    Ink usageInk = Ink::secondary;
    std::optional<std::string> notice;
    /// The command that signs the agent in, for the copy button and its tooltip.
    std::optional<std::string> signIn;
    bool operator==(const StatusRow&) const = default;
};

/// R-Odez's local model: the folder's name, or that none is chosen.
struct LocalModelRow {
    std::string text;
    bool chosen = false;
    std::string help;
    bool operator==(const LocalModelRow&) const = default;
};

/// The default-model picker; its first option is the default entry. Past 16 models it is a menu whose
/// models are grouped by maker, labelled with the chosen option's title.
struct DefaultModelRow {
    Picker<std::string> picker;
    bool menu = false;
    std::string menuLabel;
    bool operator==(const DefaultModelRow&) const = default;
};

/// One agent's section; rows that are absent are not shown. The widget lays out the present ones in the
/// order of the members.
struct AgentSection {
    AgentKind kind = AgentKind::codex;
    std::string header;
    StatusRow status;
    std::optional<TextRow> path;
    /// Codex and Claude Code: the model as a text field.
    std::optional<TextRow> model;
    std::optional<LocalModelRow> localModel;
    /// R-Odez's cloud models, or the models a confined agent offers.
    std::optional<TextRow> models;
    std::optional<DefaultModelRow> defaultModel;
    std::optional<Picker<std::string>> effort;
    /// OpenCode: the answer to its own questions.
    std::optional<Picker<bool>> autoAllow;
    std::optional<TextRow> hosts;
    std::optional<TextRow> arguments;
    std::vector<std::string> footnotes;
    bool operator==(const AgentSection&) const = default;
};

/// What a section is made from: the pane's draft, the model's agent statuses and mode, the time and the
/// home folder.
struct AgentContext {
    const HostSettings& draft;
    const AppModel& model;
    Date now;
    const std::string& home;
    Localizer& localizer;
};

/// The section's header, status row and, when shown, path field.
AgentSection agentSection(AgentKind kind, const AgentContext& context);
StatusRow statusRow(AgentKind kind, const std::optional<AgentStatus>& status, const AgentConfig& config,
                    Date now, const std::string& home, Localizer& localizer = Localizer::shared());
/// The path field is shown outside Simple mode, or when the engine reports a problem with the agent.
bool showsPath(ViewMode mode, const std::optional<AgentStatus>& status);
/// "Agent default" (empty), then the agent's efforts capitalised.
Picker<std::string> effortPicker(AgentKind kind, const AgentContext& context);
/// Outside Simple mode.
std::optional<TextRow> argumentsRow(AgentKind kind, const AgentContext& context);
/// The label of a model id for an agent, as the settings name it: a model's name is shown as it is; only
/// "Local model", for a local model without a folder of its own, is a text, translated.
std::string modelTitle(const std::string& id, AgentKind kind, const HostSettings& settings,
                       Localizer& localizer);
std::string modelTitle(const std::string& id, AgentKind kind, const AgentContext& context);

} // namespace fb
