/*
 * The constructor builds every widget once and wires it to the callbacks, and `render` then only
 * refills them from a view. The three decisions leave through the single `decide_` callback: Pass
 * sends (true, false), Send Back (false, false), and Start Over (false, true), the last only after
 * the question box is confirmed. What the user writes travels apart from them, through
 * `setFeedback`. `arrange` runs after each render and each resize to decide whether the sentence
 * beside the buttons has room.
 */
#include "MineReviewCard.hpp"

#include "ButtonRow.hpp"
#include "CardButton.hpp"
#include "FactRow.hpp"
#include "FieldFrame.hpp"
#include "KitButton.hpp"
#include "LinkButton.hpp"
#include "MineCards.hpp"
#include "PromptEdit.hpp"
#include "QuestionBox.hpp"
#include "StyledText.hpp"
#include "Text.hpp"
#include "Theme.hpp"

#include <QHBoxLayout>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

namespace fb {

MineReviewCard::MineReviewCard(std::function<void(std::string)> setFeedback,
                               std::function<void()> showChanges,
                               std::function<void(bool pass, bool redo)> decide, std::function<bool()> armed,
                               QWidget* parent)
    : Card(Palette::warn, Palette::warnSoft, parent), decide_(std::move(decide)) {
    add(cardText(fb::tr("The lead approved. Ready for your review"), TextSize::body, Ink::warn,
                 QFont::DemiBold));
    auto* details = new QWidget;
    auto* facts = new QVBoxLayout(details);
    facts->setContentsMargins(0, 0, 0, 0);
    facts->setSpacing(Space::xs);
    checks_ = new FactRow(qs(fb::tr("Checks")), {});
    changes_ = new FactRow(qs(fb::tr("Changes")), {});
    view_ = new LinkButton(qs(fb::tr("View")), TextSize::label);
    connect(view_, &QAbstractButton::clicked, this, std::move(showChanges));
    auto* changesLine = new QHBoxLayout;
    changesLine->setContentsMargins(0, 0, 0, 0);
    changesLine->setSpacing(Space::l);
    changesLine->addWidget(changes_);
    changesLine->addWidget(view_, 0, Qt::AlignTop);
    changesLine->addStretch(1);
    branch_ = new FactRow(qs(fb::tr("Branch")), {}, Ink::primary, true);
    facts->addWidget(checks_);
    facts->addLayout(changesLine);
    facts->addWidget(branch_);
    add(details);

    feedback_ = new PromptEdit(1, 6, 9);
    feedback_->setFont(Theme::shared().font(TextSize::body));
    feedback_->setPlaceholderText(qs(fb::tr("To send it back, say what should change…")));
    // The whole text goes out on each change, so it has been handed over before a button is
    // pressed and `decide_` needs no text argument.
    connect(feedback_, &QPlainTextEdit::textChanged, this, [this, setFeedback = std::move(setFeedback)] {
        setFeedback(feedback_->toPlainText().toStdString());
    });
    add(new FieldFrame(feedback_, 8, false, true));

    sentence_ = cardText(fb::tr("Passing ends the group and keeps the result on its branch."),
                         TextSize::label, Ink::secondary);
    // Without wrapping, `naturalWidth` is the width of the whole sentence on one line, which
    // `arrange` compares with the free room.
    sentence_->setWrapping(false);
    startOver_ = quietButton("Start Over…");
    sendBack_ = quietButton("Send Back");
    pass_ = primaryButton("Pass", this, std::move(armed));
    connect(startOver_, &QAbstractButton::clicked, this, [this] { confirmStartOver(); });
    connect(sendBack_, &QAbstractButton::clicked, this, [this] { decide_(false, false); });
    connect(pass_, &QAbstractButton::clicked, this, [this] { decide_(true, false); });
    auto* bar = buttonRow({sentence_}, {startOver_, sendBack_, pass_}, Space::m);
    bar->setAlignment(sentence_, Qt::AlignVCenter);
    add(holding(bar));
}

void MineReviewCard::render(const MineReviewView& view) {
    showText(*feedback_, view.feedback);
    const auto& font = Theme::shared().font(TextSize::label);
    checks_->value()->setPlain(qs(view.checks.text), font, view.checks.ink);
    changes_->value()->setPlain(qs(view.changes), font, Ink::primary);
    // The row gets just the width its text needs, so that the View link stands right behind it and
    // the stretch takes the rest: a text 60 wide makes the row 84 + 60 + 2 = 146. It has to follow
    // `setPlain`, because the new text is what is measured.
    changes_->setFixedWidth(84 + changes_->value()->naturalWidth() + 2);
    view_->setVisible(view.canView);
    branch_->setVisible(view.branch.has_value());
    // With no branch the row is hidden and keeps its old text; the optional must not be read then.
    if (view.branch)
        branch_->value()->setPlain(qs(*view.branch),
                                   Theme::shared().font(TextSize::label, QFont::Normal, true), Ink::primary);
    // Cut off from the service, the decisions are off and each says why.
    const auto why = view.unavailable ? std::optional(qs(*view.unavailable)) : std::nullopt;
    // Starting over and sending back need `canSendBack` as well as a reachable service, while Pass
    // needs only the latter. A reason in `why` replaces the usual tip of all three buttons.
    startOver_->setEnabled(view.canSendBack && !why);
    setPlainToolTip(startOver_,
                    why.value_or(qs(fb::tr(
                        "Throw the work away and have the team do the task again, with what you wrote."))));
    sendBack_->setEnabled(view.canSendBack && !why);
    setPlainToolTip(sendBack_, why.value_or(qs(fb::tr("Give what you wrote to the lead, who revises the "
                                                      "design. The work so far is kept."))));
    pass_->setEnabled(!why);
    // Pass has no tip of its own, so the text is empty unless there is a reason.
    setPlainToolTip(pass_, why.value_or(QString()));
    arrange();
}

void MineReviewCard::confirmStartOver() {
    auto* box = new QMessageBox(this);
    // `open` returns at once, so the answer arrives in `finished` and the box deletes itself after
    // closing. Each call therefore makes a new box.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowTitle("Fern Bright");
    box->setTextFormat(Qt::PlainText);
    box->setText(qs(fb::tr("Start over from nothing?")));
    box->setInformativeText(
        qs(fb::tr("The group's branch goes back to the commit the task started from, and the team "
                  "does the task again with what you wrote. Your own checkout is not touched.")));
    auto* redo = box->addButton(menuText(qs(fb::tr("Throw the Work Away and Start Over"))),
                                QMessageBox::DestructiveRole);
    // An auto-default button would become the default as soon as it had the focus, and Return
    // would then throw the work away. Return and Escape both lead to Cancel instead.
    redo->setAutoDefault(false);
    auto* cancel = box->addButton(menuText(qs(fb::tr("Cancel"))), QMessageBox::RejectRole);
    box->setDefaultButton(cancel);
    box->setEscapeButton(cancel);
    // Any way of closing the box other than the confirming button leaves `decide_` uncalled.
    connect(box, &QMessageBox::finished, this, [this, box, redo] {
        if (box->clickedButton() == redo) decide_(false, true);
    });
    shapeQuestion(*box);
    box->open();
}

void MineReviewCard::resizeEvent(QResizeEvent* event) {
    Card::resizeEvent(event);
    arrange();
}

void MineReviewCard::arrange() {
    // The sentence shows whole on one line beside the buttons, or not at all.
    const int buttons =
        startOver_->sizeHint().width() + sendBack_->sizeHint().width() + pass_->sizeHint().width() + 20;
    // Size hints are used because they hold before the buttons are laid out. For a card 600 wide
    // with buttons of 90, 80 and 60, `buttons` is 250 and the room 600 - 32 - 250 - 10 = 308: a
    // sentence of 300 shows, one of 320 is hidden.
    const int room = width() - 32 - buttons - 10;
    sentence_->setVisible(sentence_->naturalWidth() <= room);
}

} // namespace fb
