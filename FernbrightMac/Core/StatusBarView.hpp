#pragma once
// The Expert mode's strip along the foot of the window: the engine, each agent, the counts, the phones,
// the sync counter and the data folder.

#include "AppModel.hpp"
#include "ViewText.hpp"

#include <optional>
#include <string>
#include <vector>

namespace fb {

struct AgentItem {
    AgentKind kind = AgentKind::codex;
    std::string symbol;
    Ink ink = Ink::secondary;
    /// Shown whole, or as its short form where there is no room; the detail after it (a version, a word of
    /// attention) gives way first.
    std::string name;
    std::string shortName;
    std::string detail;
    std::string help;
    bool operator==(const AgentItem&) const = default;
};

struct StatusBarView {
    Ink dot = Ink::rest;
    std::string engine;
    std::vector<AgentItem> agents;
    std::string counts;
    std::optional<std::string> phones;
    std::string sync;
    /// The data directory as it was reported, and as it is shown.
    std::optional<std::string> folder;
    std::string shownFolder;
    bool operator==(const StatusBarView&) const = default;
};

StatusBarView statusBar(const AppModel& model, Date now, const std::string& home,
                        Localizer& localizer = Localizer::shared());
AgentItem agentItem(AgentKind kind, const std::optional<AgentStatus>& status, Date now,
                    Localizer& localizer = Localizer::shared());
/// "1/2 working · 3 queued · 1 need you · 12 tasks · 2 groups · queue paused".
std::string counts(const AppModel& model, Localizer& localizer = Localizer::shared());

} // namespace fb
