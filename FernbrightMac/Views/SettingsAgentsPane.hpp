#pragma once
// The Agents tab: a section per agent with what the engine found and the agent's settings, the Usage
// section, and "Check Again".

#include "FernbrightMac/Core/Desktop.hpp"
#include "FernbrightMac/Core/SettingsAgents.hpp"
#include "FernbrightMac/Core/Subscription.hpp"
#include "SettingsPane.hpp"

#include <chrono>
#include <functional>
#include <map>
#include <memory>

namespace fb {

class AgentSectionRows;
class ChoiceBox;
class KitButton;
class LabeledRow;
class NoteLabel;
class SettingsSection;
class Toggle;

class SettingsAgentsPane : public SettingsPane {
public:
    SettingsAgentsPane(AppModel& model, Localizer& localizer, Desktop& desktop, FolderChooser& chooser,
                       std::function<Date()> now = Date::now, QWidget* parent = nullptr);
    ~SettingsAgentsPane() override;

    void appear() override;
    void disappear() override;
    AgentSettings& settings() { return settings_; }

protected:
    void changeEvent(QEvent* event) override;

private:
    /// `force`: the draft was replaced, so fields show it even while being typed in.
    void render(bool force = false);

    AppModel& model_;
    Localizer& localizer_;
    std::function<Date()> now_;
    AgentSettings settings_;
    std::map<AgentKind, std::unique_ptr<AgentSectionRows>> agents_;
    /// The Usage section as last shown, whose options the pickers choose by index.
    UsageView usage_;
    SettingsSection* usageSection_;
    LabeledRow* budgetRow_;
    LabeledRow* spendRow_;
    LabeledRow* outputRow_;
    LabeledRow* fallbackModelRow_;
    ChoiceBox* budget_;
    ChoiceBox* spend_;
    ChoiceBox* output_;
    NoteLabel* fallbackTitle_;
    Toggle* fallback_;
    ChoiceBox* fallbackModel_;
    QWidget* fallbackWarning_;
    NoteLabel* fallbackWarningText_;
    NoteLabel* usageNote_;
    // Closing
    NoteLabel* credentials_;
    KitButton* checkAgain_;
    Subscription observing_;
};

} // namespace fb
