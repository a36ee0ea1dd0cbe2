/*
 * Builds the tab's sections once, without texts, and then fills them in render() from a fresh view
 * of `settings_`. The switches and buttons call `settings_`; its `changed` hook and the model
 * subscription lead back to render(). The pairing sheet follows the model's pairing state through
 * followSheet(). The removal question opens from render() and sends its answer to `settings_`.
 */
#include "PhoneSettingsPane.hpp"

#include "Follow.hpp"
#include "KitButton.hpp"
#include "NoteLabel.hpp"
#include "PairingSheet.hpp"
#include "RemovalQuestion.hpp"
#include "SettingsForm.hpp"
#include "Text.hpp"
#include "Theme.hpp"
#include "Toggle.hpp"

#include <QEvent>
#include <QHBoxLayout>
#include <QVBoxLayout>

namespace fb {

/// A line with an optional symbol in front, both in the line's ink.
class PhoneStatusLine : public QWidget {
public:
    PhoneStatusLine() {
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(Space::xs);
        symbol_ = new NoteLabel(TextSize::body);
        symbol_->setWordWrap(false);
        symbol_->setFont(Theme::shared().symbolFont(TextSize::body));
        text_ = new NoteLabel(TextSize::label);
        row->addWidget(symbol_, 0, Qt::AlignTop);
        row->addWidget(text_, 1);
    }
    void render(const StatusLine& line) {
        // A hidden label takes no room in the layout, so without a symbol the text starts at the
        // row's left edge.
        symbol_->setVisible(!line.symbol.empty());
        symbol_->setText(symbolText(line.symbol));
        symbol_->setInk(line.ink);
        text_->setText(qs(line.text));
        text_->setInk(line.ink);
    }

private:
    NoteLabel* symbol_;
    NoteLabel* text_;
};

namespace {

/// A switch row: the title on the left, the switch on the right.
QWidget* switchRow(NoteLabel*& title, Toggle*& toggle) {
    // `title` and `toggle` are handed back through the references, which is how the pane gets its
    // members; the layout makes the row their parent. The title stays blank until render() sets
    // it.
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(Space::l);
    title = new NoteLabel(TextSize::body, Ink::primary);
    toggle = new Toggle;
    layout->addWidget(title, 1);
    layout->addWidget(toggle, 0, Qt::AlignVCenter);
    return row;
}

/// A selectable value in the monospaced 12-point font.
QLabel* valueLabel() {
    auto* label = plainLabel({}, 12);
    label->setFont(Theme::shared().font(TextSize::label, QFont::Normal, true));
    label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    label->setWordWrap(true);
    return label;
}

/// One paired phone: its symbol, name and line, and "Remove…".
class DeviceRow : public QWidget {
public:
    // The row builds its widgets without texts, so render() must follow before it has anything to
    // show.
    DeviceRow(PhoneSettings& settings, std::string id) {
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(0, 2, 0, 2);
        row->setSpacing(Space::m);
        symbol_ = new NoteLabel(16);
        symbol_->setWordWrap(false);
        symbol_->setFont(Theme::shared().symbolFont(16));
        symbol_->setFixedWidth(20);
        symbol_->setAlignment(Qt::AlignCenter);
        auto* column = new QVBoxLayout;
        column->setSpacing(2);
        name_ = new NoteLabel(TextSize::body, Ink::primary);
        detail_ = new NoteLabel(TextSize::small);
        column->addWidget(name_);
        column->addWidget(detail_);
        remove_ = new KitButton(KitButton::Style::quiet, {});
        remove_->setDestructive(true);
        row->addWidget(symbol_, 0, Qt::AlignVCenter);
        row->addLayout(column, 1);
        row->addWidget(remove_, 0, Qt::AlignVCenter);
        // The handler keeps its own copy of the id but refers to `settings`, which must still
        // exist whenever the button is clicked. A click asks first; confirmRemoval() is called
        // from the answer to the question.
        QObject::connect(remove_, &QAbstractButton::clicked, remove_,
                         [&settings, id] { settings.askRemoval(id); });
    }
    void render(const DeviceRowView& view, const std::string& remove, const std::optional<std::string>& why) {
        symbol_->setText(symbolText(view.symbol));
        name_->setText(qs(view.name));
        detail_->setText(qs(view.detail));
        detail_->setInk(view.ink);
        remove_->setText(qs(remove));
        // The new word can be wider or narrower than the last, so the layout is told to measure
        // the button again.
        remove_->updateGeometry();
        holdControls({remove_}, why);
    }

private:
    NoteLabel* symbol_;
    NoteLabel* name_;
    NoteLabel* detail_;
    KitButton* remove_;
};

} // namespace

PhoneSettingsPane::PhoneSettingsPane(AppModel& model, Localizer& localizer, Desktop& desktop, QWidget* parent)
    : SettingsPane(parent), model_(model), localizer_(localizer), desktop_(desktop), settings_(model) {
    auto* form = new SettingsForm;
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(form);

    auto* access = form->addSection();
    access->add(switchRow(accessTitle_, access_));
    accessNote_ = access->add(new NoteLabel(TextSize::label));

    relay_ = form->addSection();
    relay_->add(switchRow(relayTitle_, relaySwitch_));
    relayNote_ = relay_->add(new NoteLabel(TextSize::label));
    relayStatus_ = relay_->add(new PhoneStatusLine);

    thisMac_ = form->addSection();
    macLine_ = thisMac_->add(new PhoneStatusLine);
    reach_ = valueLabel();
    reachRow_ = thisMac_->add(new LabeledRow(reach_));
    fingerprint_ = valueLabel();
    fingerprintRow_ = thisMac_->add(new LabeledRow(fingerprint_));

    devices_ = form->addSection();
    empty_ = devices_->add(new NoteLabel(TextSize::body));
    list_ = new QWidget;
    auto* listLayout = new QVBoxLayout(list_);
    listLayout->setContentsMargins(0, 0, 0, 0);
    listLayout->setSpacing(Space::xs);
    // KeyedRows needs the layout at construction, so it is made here and not in the initialiser
    // list. The list has a widget of its own so that render() can hide it without hiding the
    // section.
    rows_ = std::make_unique<KeyedRows>(*listLayout);
    devices_->add(list_);
    pair_ = new KitButton(KitButton::Style::quiet, {});
    auto* pairRow = new QWidget;
    auto* pairLayout = new QHBoxLayout(pairRow);
    pairLayout->setContentsMargins(0, 0, 0, 0);
    pairLayout->addWidget(pair_);
    pairLayout->addStretch(1);
    devices_->add(pairRow);

    limits_ = form->addSection();
    limitsNote_ = limits_->add(new NoteLabel(TextSize::label));

    // The handlers change `settings_` and leave the widgets alone; what the switches show is set
    // by render().
    access_->flipped = [this](bool on) { settings_.setAccess(on); };
    relaySwitch_->flipped = [this](bool on) { settings_.setRelay(on); };
    connect(pair_, &QAbstractButton::clicked, this, [this] { settings_.pair(); });

    settings_.changed = [this] { render(); };
    observing_ = followModel(model_, this, {AppModel::pRemote, AppModel::pSettings, AppModel::pLink},
                             [this] { render(); });
    // Pairing has a subscription of its own: its changes open or close the sheet without going
    // through render().
    sheetOpen_ = followModel(model_, this, {AppModel::pPairingOpen}, [this] { followSheet(); });
    // Neither call waits for a first change: the texts are filled at once, and a pairing already
    // open in the model gets its sheet.
    render();
    followSheet();
}

PhoneSettingsPane::~PhoneSettingsPane() {
    // `settings_` is declared before `rows_` and the subscriptions, so it is destroyed after them.
    // With the hook cleared first, a late call cannot render a pane that is half gone.
    settings_.changed = nullptr;
}

PairingSheet* PhoneSettingsPane::sheet() const {
    return sheet_;
}

void PhoneSettingsPane::appear() {
    // `settings_` goes first so that render() shows the state it is in after appearing.
    settings_.appear();
    render();
}

void PhoneSettingsPane::disappear() {
    settings_.disappear();
    // The window took the sheet away with it.
    if (sheet_) settings_.sheetDismissed();
}

// Brings the sheet in line with the model. Open with a sheet, or closed without one, changes
// nothing, so repeated calls do not stack sheets. `sheet_` is a QPointer and becomes null when the
// sheet is deleted, which lets the next pairing make a new one.
void PhoneSettingsPane::followSheet() {
    if (model_.pairingOpen() && !sheet_) {
        sheet_ = new PairingSheet(model_, localizer_, desktop_, window());
        sheet_->setAttribute(Qt::WA_DeleteOnClose);
        // Set before open(), which returns at once: the end of the sheet is reported through this
        // callback, not by a return value.
        sheet_->dismissed = [this] { settings_.sheetDismissed(); };
        sheet_->open();
    } else if (!model_.pairingOpen() && sheet_) {
        // Closing deletes it later; a sheet opened meanwhile is a new one.
        sheet_->done(QDialog::Accepted);
        sheet_ = nullptr;
    }
}

void PhoneSettingsPane::render() {
    // One view serves the whole pass, so all sections show the same moment.
    const auto view = settings_.view(Date::now(), localizer_);
    accessTitle_->setText(qs(view.access.title));
    access_->render(view.access.on);
    // Both switches are held for the same reason, and the relay's is included even while its
    // section is hidden.
    holdControls({access_, relaySwitch_}, view.why);
    accessNote_->setText(qs(view.access.note));

    // A part missing from the view hides its whole section. The old texts stay in the hidden
    // widgets and are overwritten when the part comes back.
    relay_->setVisible(view.relay.has_value());
    if (view.relay) {
        relayTitle_->setText(qs(view.relay->toggle.title));
        relaySwitch_->render(view.relay->toggle.on);
        relayNote_->setText(qs(view.relay->toggle.note));
        relayStatus_->setVisible(view.relay->status.has_value());
        if (view.relay->status) relayStatus_->render(*view.relay->status);
    }

    thisMac_->setVisible(view.thisMac.has_value());
    if (view.thisMac) {
        thisMac_->setHeader(qs(view.thisMac->header));
        macLine_->setVisible(view.thisMac->line.has_value());
        if (view.thisMac->line) macLine_->render(*view.thisMac->line);
        // The rows are told apart by position: 0 is the reach, 1 the fingerprint. With any count
        // other than two both are hidden and neither index is read.
        const bool rows = view.thisMac->rows.size() == 2;
        reachRow_->setVisible(rows);
        fingerprintRow_->setVisible(rows);
        if (rows) {
            reachRow_->setTitle(qs(view.thisMac->rows[0].title));
            reach_->setText(qs(view.thisMac->rows[0].value));
            fingerprintRow_->setTitle(qs(view.thisMac->rows[1].title));
            fingerprint_->setText(qs(view.thisMac->rows[1].value));
        }
    }

    devices_->setVisible(view.devices.has_value());
    if (view.devices) {
        devices_->setHeader(qs(view.devices->header));
        empty_->setVisible(view.devices->empty.has_value());
        empty_->setText(qs(view.devices->empty.value_or("")));
        list_->setVisible(!view.devices->rows.empty());
        {
            // Rows are keyed by the phone's id, not its name, so two phones called the same have
            // different keys. The key is also the id that the row's button sends.
            auto pass = rows_->pass();
            for (const auto& device : view.devices->rows)
                pass.row<DeviceRow>(device.id, [&] { return new DeviceRow(settings_, device.id); })
                    .render(device, view.devices->remove, view.why);
        }
        pair_->setText(qs(view.devices->pair));
        pair_->updateGeometry();
        holdControls({pair_}, view.why);
        // This can only disable, and it comes after holdControls() so that a view which forbids
        // pairing has the last word.
        if (!view.devices->canPair) pair_->setEnabled(false);
    }

    limits_->setVisible(view.limits.has_value());
    limitsNote_->setText(qs(view.limits.value_or("")));

    // render() runs again while the question is open, and the check on `question_` keeps it from
    // asking a second time. The QPointer clears when the box is deleted, after which a new removal
    // can be asked. The answer arrives later, through the callback.
    if (view.removal && !question_)
        question_ = askRemoval(window(), *view.removal, [this](bool remove) {
            if (remove)
                settings_.confirmRemoval();
            else
                settings_.dismissRemoval();
        });
}

void PhoneSettingsPane::changeEvent(QEvent* event) {
    // The texts are set from code, so a change of language needs a new render to reach them.
    if (event->type() == QEvent::LanguageChange) render();
    SettingsPane::changeEvent(event);
}

} // namespace fb
