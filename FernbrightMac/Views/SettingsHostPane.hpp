#pragma once
// The Host tab: where tasks run and the switch, the worktree folder and branch prefix, the engine's
// details, and the privacy note.

#include "FernbrightMac/Core/Desktop.hpp"
#include "FernbrightMac/Core/SettingsHost.hpp"
#include "FernbrightMac/Core/Subscription.hpp"
#include "SettingsPane.hpp"

namespace fb {

class KitButton;
class LabeledRow;
class LinkButton;
class NoteLabel;
class SettingsField;
class SettingsSection;

class SettingsHostPane : public SettingsPane {
public:
    SettingsHostPane(AppModel& model, Localizer& localizer, Desktop& desktop, FolderChooser& chooser,
                     QWidget* parent = nullptr);

    void appear() override;
    void disappear() override;
    HostTabSettings& settings() { return settings_; }

protected:
    void changeEvent(QEvent* event) override;

private:
    /// `force`: the draft was replaced, so the fields show it even while being typed in.
    void render(bool force = false);

    AppModel& model_;
    Localizer& localizer_;
    HostTabSettings settings_;
    SettingsSection* where_;
    NoteLabel* whereSymbol_;
    NoteLabel* whereText_;
    KitButton* whereButton_;
    SettingsSection* worktrees_;
    LabeledRow* folderRow_;
    SettingsField* folder_;
    KitButton* choose_;
    LabeledRow* prefixRow_;
    SettingsField* prefix_;
    SettingsSection* details_;
    LabeledRow* versionRow_;
    NoteLabel* version_;
    LabeledRow* hostRow_;
    NoteLabel* hostID_;
    LabeledRow* dataRow_;
    LinkButton* data_;
    NoteLabel* privacy_;
    Subscription observing_;
};

} // namespace fb
