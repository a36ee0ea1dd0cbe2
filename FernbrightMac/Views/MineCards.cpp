/*
 * Builds the paused and the done card from a view and a few callbacks, along with the small parts
 * they are made of. The cards know neither the page nor the model: each callback is moved into a
 * connection that has the card as its context and ends with it. A card is a snapshot, as nothing
 * here changes it after it is returned.
 */
#include "MineCards.hpp"

#include "ButtonRow.hpp"
#include "Card.hpp"
#include "CardButton.hpp"
#include "CardKey.hpp"
#include "CodeBlock.hpp"
#include "Containers.hpp"
#include "FactRow.hpp"
#include "KitButton.hpp"
#include "StyledText.hpp"
#include "Text.hpp"
#include "Theme.hpp"

#include <QHBoxLayout>

namespace fb {

StyledText* cardText(const std::string& value, double size, Ink ink, QFont::Weight weight) {
    auto* label = new StyledText;
    label->setPlain(qs(value), Theme::shared().font(size, weight), ink);
    return label;
}

// The holder takes over the layout and the widgets in it, so the layout must not already belong to
// another widget.
QWidget* holding(QLayout* layout) {
    auto* holder = new QWidget;
    holder->setLayout(layout);
    return holder;
}

KitButton* quietButton(const char* title) {
    return new KitButton(KitButton::Style::quiet, menuText(qs(fb::tr(title))));
}

KitButton* primaryButton(const char* title, QWidget* card, std::function<bool()> armed) {
    auto* button = new KitButton(KitButton::Style::primary, menuText(qs(fb::tr(title))));
    button->setTint(Palette::accent);
    button->setKeys(returnKeys);
    // The key goes through click(), which does nothing on a disabled button, so disabling the
    // button also turns the key off.
    new CardKey(
        card, returnKeySequences(), [button] { button->click(); }, std::move(armed));
    return button;
}

QWidget* minePausedCard(const MineCardView& view, std::function<void()> remove, std::function<void()> resume,
                        std::function<bool()> armed) {
    const bool stopped = view.stoppedByUser;
    auto* card = stopped ? new Card(Palette::line) : new Card(Palette::warn, Palette::warnSoft);
    card->add(
        cardText(view.pausedTitle, TextSize::body, stopped ? Ink::primary : Ink::warn, QFont::DemiBold));
    if (!view.pausedNote.empty()) card->add(cardText(view.pausedNote, TextSize::body, Ink::primary));
    auto* removing = quietButton("Delete…");
    auto* resuming = primaryButton("Resume", card, std::move(armed));
    // Resume has a tooltip either way, the reason it is unavailable or what it does. Delete gets
    // one only when it is unavailable.
    setPlainToolTip(resuming, view.unavailable ? qs(*view.unavailable)
                                               : qs(fb::tr("Carry on from where the group stopped.")));
    // A reason in view.unavailable disables both buttons, and Ctrl+Return with them.
    for (auto* needsService : {removing, resuming})
        needsService->setEnabled(!view.unavailable);
    if (view.unavailable) setPlainToolTip(removing, qs(*view.unavailable));
    QObject::connect(removing, &QAbstractButton::clicked, card, std::move(remove));
    QObject::connect(resuming, &QAbstractButton::clicked, card, std::move(resume));
    card->add(holding(buttonRow({}, {removing, resuming}, Space::m)));
    return card;
}

QWidget* mineDoneCard(const MineCardView& view, std::function<void()> copy,
                      std::function<void()> showChanges) {
    auto* card = new Card;
    card->add(cardText(fb::tr("Passed by you"), TextSize::body, Ink::primary, QFont::DemiBold));
    // Without a result there is nothing to merge or view, so the card ends here and both callbacks
    // go unused.
    if (!view.doneResult) {
        card->add(
            cardText(fb::tr("The group finished without changing files."), TextSize::label, Ink::secondary));
        return card;
    }
    card->add(cardText(*view.doneResult, TextSize::label, Ink::secondary));
    auto* line = new QHBoxLayout;
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(Space::s);
    auto* copying = quietButton("Copy");
    auto* changes = quietButton("View Changes");
    QObject::connect(copying, &QAbstractButton::clicked, card, std::move(copy));
    QObject::connect(changes, &QAbstractButton::clicked, card, std::move(showChanges));
    // The stretch gives the command the spare width, and the buttons keep their own.
    line->addWidget(new CodeBlock(qs(view.mergeCommand)), 1);
    line->addWidget(copying, 0, Qt::AlignVCenter);
    line->addWidget(changes, 0, Qt::AlignVCenter);
    card->add(holding(line));
    return card;
}

} // namespace fb
