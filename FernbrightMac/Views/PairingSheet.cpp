/*
 * Shows one state of a pairing at a time, as PairingController computes it from the model and the
 * current time. Digits, Return, focus changes, button clicks and Escape go to the controller, and
 * render() copies the controller's view into widgets made once in the constructor. It runs after a
 * digit edit, a model change, a language change and each tick of a one-second clock, so repeating
 * it with the same state must do no harm.
 */
#include "PairingSheet.hpp"

#include "Follow.hpp"
#include "KitButton.hpp"
#include "NoteLabel.hpp"
#include "QRTile.hpp"
#include "Text.hpp"
#include "Theme.hpp"

#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QVBoxLayout>

namespace fb {

PairingSheet::PairingSheet(AppModel& model, Localizer& localizer, Desktop& desktop, QWidget* parent)
    : QDialog(parent), model_(model), localizer_(localizer), desktop_(desktop), controller_(model) {
    setObjectName("pairing");
    setWindowTitle("Fern Bright");
    setWindowModality(Qt::WindowModal);
    setFixedWidth(580);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(Space::xxl, Space::xxl, Space::xxl, Space::xxl);
    row->setSpacing(Space::xxl);
    row->setAlignment(Qt::AlignTop);
    tile_ = new QRTile;
    row->addWidget(tile_, 0, Qt::AlignTop);

    auto* column = new QWidget;
    // The column is as high as the tile and the stretch above the buttons takes what is left, so
    // the buttons stay at the bottom when the texts above them change.
    column->setFixedHeight(QRTile::side);
    auto* stack = new QVBoxLayout(column);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);
    title_ = plainLabel({}, TextSize::sheetTitle, QFont::DemiBold);
    title_->setWordWrap(true);
    // Room for two lines of the title at most.
    title_->setMaximumHeight(2 * title_->fontMetrics().lineSpacing());
    detail_ = new NoteLabel(TextSize::body);
    countdown_ = new NoteLabel(TextSize::label);
    countdown_->setWordWrap(false);
    field_ = new DigitField;
    stack->addWidget(title_);
    stack->addSpacing(Space::xs);
    stack->addWidget(detail_);
    stack->addSpacing(Space::m);
    stack->addWidget(countdown_);
    stack->addWidget(field_);
    stack->addStretch(1);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(Space::s);
    buttons->addStretch(1);
    // In the order each state shows its two: Copy Link, Cancel; Decline, Pair; Close, Show a New Code.
    for (auto action : {PairingAction::copyLink, PairingAction::decline, PairingAction::close,
                        PairingAction::cancel, PairingAction::pair, PairingAction::newCode}) {
        // Pair and Show a New Code are drawn as primary buttons, the other four as quiet ones.
        const bool primary = action == PairingAction::pair || action == PairingAction::newCode;
        auto* button = new KitButton(primary ? KitButton::Style::primary : KitButton::Style::quiet, {});
        if (action == PairingAction::pair) button->setTint(Palette::warn);
        buttons->addWidget(button);
        buttons_[action] = button;
        connect(button, &QAbstractButton::clicked, this,
                [this, action] { controller_.perform(action, desktop_); });
    }
    stack->addLayout(buttons);
    row->addWidget(column, 1, Qt::AlignTop);

    // textEdited fires for the user's edits only, so clearing the field from code does not come
    // back here as new digits.
    connect(field_, &QLineEdit::textEdited, this, [this](const QString& text) {
        controller_.setDigits(text.toStdString());
        render();
    });
    connect(field_, &QLineEdit::returnPressed, this, [this] { controller_.submit(); });
    field_->focusChanged = [this](bool focused) { controller_.setTyping(focused); };

    clock_.setInterval(1000);
    connect(&clock_, &QTimer::timeout, this, [this] { render(); });
    clock_.start();
    // When follow() returns true the typed digits are dropped from the field, and the focus
    // returns to it only if the controller says the user was typing. render() runs in either case,
    // since the model has changed.
    observing_ = followModel(model_, this, {AppModel::pRemote, AppModel::pPairingNote}, [this] {
        if (controller_.follow()) {
            field_->clear();
            if (controller_.typing()) field_->setFocus();
        }
        render();
    });
    render();
}

void PairingSheet::render() {
    const auto view = controller_.view(Date::now(), localizer_);
    tile_->render(view.tile);
    title_->setText(qs(view.title));
    detail_->setText(qs(view.detail));
    countdown_->setVisible(view.countdown.has_value());
    countdown_->setText(qs(view.countdown.value_or("")));
    field_->setVisible(view.field.has_value());
    if (view.field) {
        field_->setPlaceholderText(qs(view.field->placeholder));
        field_->setAccessibleName(qs(view.field->label));
    }
    // All buttons are hidden first, so one that the new state doesn't list cannot linger from the
    // last. Their order on screen is the constructor's, whatever the order in the view.
    for (auto& [action, button] : buttons_)
        button->setVisible(false);
    for (const auto& shown : view.buttons) {
        // `at` throws for an action without a button, so a new PairingAction that a view can list
        // must be added to the constructor's loop too.
        auto* button = buttons_.at(shown.action);
        button->setText(qs(shown.title));
        button->setEnabled(shown.enabled);
        setPlainToolTip(button, qs(shown.tooltip));
        button->updateGeometry();
        button->setVisible(true);
    }
}

void PairingSheet::keyPressEvent(QKeyEvent* event) {
    // Escape is taken here because QDialog would turn it into reject(), which reports a dismissal;
    // the controller decides instead what it means in the current state.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        controller_.escape(Date::now());
        return event->accept();
    }
    QDialog::keyPressEvent(event);
}

void PairingSheet::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LanguageChange) render();
    QDialog::changeEvent(event);
}

// QDialog sends a window close through reject(). The base method is not called, so the dialog
// doesn't hide itself: whoever set `dismissed` has to take it down.
void PairingSheet::reject() {
    if (dismissed) dismissed();
}

} // namespace fb
