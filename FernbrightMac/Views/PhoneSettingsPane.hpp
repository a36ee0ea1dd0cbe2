#pragma once
// The Phone tab: the switches of phone access and the iCloud relay, how this Mac is reached, the paired
// phones with their removal, "Pair a Phone…" and the pairing sheet it opens. The status is reloaded once
// a second while the tab shows.

#include "FernbrightMac/Core/Desktop.hpp"
#include "FernbrightMac/Core/PhoneSettings.hpp"
#include "FernbrightMac/Core/Subscription.hpp"
#include "KeyedRows.hpp"
#include "SettingsPane.hpp"

#include <QMessageBox>
#include <QPointer>

#include <memory>

namespace fb {

class KitButton;
class LabeledRow;
class NoteLabel;
class PairingSheet;
class PhoneStatusLine;
class SettingsSection;
class Toggle;

class PhoneSettingsPane : public SettingsPane {
public:
    PhoneSettingsPane(AppModel& model, Localizer& localizer, Desktop& desktop, QWidget* parent = nullptr);
    ~PhoneSettingsPane() override;

    void appear() override;
    void disappear() override;
    PhoneSettings& settings() { return settings_; }
    /// The open pairing sheet, if any.
    PairingSheet* sheet() const;
    /// The open removal question, if any.
    QMessageBox* question() const { return question_; }

protected:
    void changeEvent(QEvent* event) override;

private:
    void render();
    void followSheet();

    AppModel& model_;
    Localizer& localizer_;
    Desktop& desktop_;
    PhoneSettings settings_;
    NoteLabel* accessTitle_;
    Toggle* access_;
    NoteLabel* accessNote_;
    SettingsSection* relay_;
    NoteLabel* relayTitle_;
    Toggle* relaySwitch_;
    NoteLabel* relayNote_;
    PhoneStatusLine* relayStatus_;
    SettingsSection* thisMac_;
    PhoneStatusLine* macLine_;
    LabeledRow* reachRow_;
    QLabel* reach_;
    LabeledRow* fingerprintRow_;
    QLabel* fingerprint_;
    SettingsSection* devices_;
    NoteLabel* empty_;
    QWidget* list_;
    std::unique_ptr<KeyedRows> rows_;
    KitButton* pair_;
    SettingsSection* limits_;
    NoteLabel* limitsNote_;
    QPointer<QMessageBox> question_;
    QPointer<PairingSheet> sheet_;
    Subscription observing_;
    Subscription sheetOpen_;
};

} // namespace fb
