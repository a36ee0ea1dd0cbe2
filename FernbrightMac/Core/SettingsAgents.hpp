#pragma once
// The Agents pane: per agent what the engine found and the user's settings for it, the default budgets
// and fallback, and "Check Again". Edits go to the pane's draft; pickers send at once, text fields on
// Return, everything when the pane disappears, always after the hosts lists are tidied.

#include "FolderChooser.hpp"
#include "SettingsAgentRows.hpp"
#include "SettingsDraft.hpp"
#include "SettingsUsage.hpp"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace fb {

struct AgentsView {
    std::vector<AgentSection> agents;
    UsageView usage;
    /// Why every control but the sign-in command's copy is off; none while they can send.
    std::optional<std::string> why;
    bool operator==(const AgentsView&) const = default;
};

class AgentSettings {
public:
    explicit AgentSettings(AppModel& model);

    SettingsDraft draft;

    // Text fields: change the draft only.
    void setPath(AgentKind kind, std::string path);
    void setArguments(AgentKind kind, std::string_view text);
    void setModelList(AgentKind kind, std::string_view text);
    void setHostList(AgentKind kind, std::string_view text);
    /// Codex's and Claude Code's model field changes the draft only; the other agents' pickers send.
    void setModel(AgentKind kind, std::string model);
    // Pickers and switches: send when they change the draft.
    void setEffort(AgentKind kind, std::string effort);
    void setAutoAllow(bool allow);
    void setDefaultBudget(double points);
    void setDefaultSpend(double dollars);
    void setOutputLimit(bool on);
    void setFallback(bool on);
    void setFallbackModel(std::string model);
    /// Lets the user choose R-Odez's local model folder, then uses it.
    void chooseLocalModel(FolderChooser& chooser, Localizer& localizer = Localizer::shared());
    /// The folder becomes R-Odez's local model, and its default model when it had none; then sends.
    void useLocalModel(const std::string& folder);
    /// Return in a text field, and the pane's disappearance.
    void submit() { commit(); }
    void disappear() { commit(); }
    /// Sends pending edits, then asks the engine to check every agent again.
    void checkAgain();
    /// Tidies the hosts lists, then sends the draft when it differs from the model's settings.
    void commit();

    AgentsView view(Date now, const std::string& home, Localizer& localizer = Localizer::shared()) const;

private:
    /// Changes one agent's settings, storing a whole entry for it; whether anything changed.
    bool editAgent(AgentKind kind, const std::function<void(AgentConfig&)>& change);
    void send(bool changed);

    /// Held weakly by a folder choice that may end after the pane.
    std::shared_ptr<AgentSettings*> alive;
};

} // namespace fb
