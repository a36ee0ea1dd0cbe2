#pragma once
// The pairing sheet over the settings window, 580 wide: the tile on the left and, beside it, the state's
// heading, countdown or digit field, and buttons. Redrawn every second and after every change of the
// status. Escape is the state's Cancel, Decline or Close; closing the window cancels the pairing.

#include "DigitField.hpp"
#include "FernbrightMac/Core/PairingController.hpp"
#include "FernbrightMac/Core/Subscription.hpp"

#include <QDialog>
#include <QTimer>

#include <functional>
#include <map>

class QLabel;

namespace fb {

class KitButton;
class NoteLabel;
class QRTile;

class PairingSheet : public QDialog {
public:
    PairingSheet(AppModel& model, Localizer& localizer, Desktop& desktop, QWidget* parent = nullptr);

    DigitField& field() const { return *field_; }
    QRTile& tile() const { return *tile_; }
    KitButton* button(PairingAction action) const { return buttons_.at(action); }
    /// The window closed the sheet: not a choice of the sheet's own.
    std::function<void()> dismissed;

    void render();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void changeEvent(QEvent* event) override;
    void reject() override;

private:
    AppModel& model_;
    Localizer& localizer_;
    Desktop& desktop_;
    PairingController controller_;
    QRTile* tile_;
    QLabel* title_;
    NoteLabel* detail_;
    NoteLabel* countdown_;
    DigitField* field_;
    std::map<PairingAction, KitButton*> buttons_;
    QTimer clock_;
    Subscription observing_;
};

} // namespace fb
