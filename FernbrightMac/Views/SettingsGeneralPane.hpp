#pragma once
// The General tab: view mode, appearance and language; the agent and access new tasks start with; the
// four limits.

#include "FernbrightMac/Core/SettingsGeneral.hpp"
#include "FernbrightMac/Core/Subscription.hpp"
#include "SettingsPane.hpp"

#include <array>

namespace fb {

class ChoiceBox;
class LabeledRow;
class ModePicker;
class NoteLabel;
class Segments;
class SettingsSection;
class Stepper;

class SettingsGeneralPane : public SettingsPane {
public:
    SettingsGeneralPane(AppModel& model, Localizer& localizer, QWidget* parent = nullptr);

    void appear() override;
    void disappear() override;
    GeneralSettings& settings() { return settings_; }

protected:
    void changeEvent(QEvent* event) override;

private:
    void render();

    AppModel& model_;
    Localizer& localizer_;
    GeneralSettings settings_;
    SettingsSection* tasks_;
    SettingsSection* limits_;
    LabeledRow* appearanceRow_;
    LabeledRow* interfaceRow_;
    LabeledRow* agentRow_;
    LabeledRow* accessRow_;
    ModePicker* mode_;
    NoteLabel* modeNote_;
    Segments* appearance_;
    ChoiceBox* agent_;
    ChoiceBox* access_;
    NoteLabel* accessNote_;
    std::array<Stepper*, 4> steppers_{};
    Subscription observing_;
};

} // namespace fb
