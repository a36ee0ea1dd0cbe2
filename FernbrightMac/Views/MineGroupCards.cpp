/*
 * Builds the cards of a group's page, wired directly to the page. The paused and done cards are
 * built once from a view and not changed afterwards. The review card stays and follows the page:
 * each notice copies the page's feedback into the text field and calls present(), which fills in
 * the facts, sets which buttons are enabled and lets arrange() decide whether the closing sentence
 * fits. Typing goes the other way, into the page, which holds the feedback that present() reads.
 * The page must outlive the cards, since they keep a reference to it.
 */
#include "MineGroupCards.hpp"

#include "ButtonRow.hpp"
#include "Buttons.hpp"
#include "CardButton.hpp"
#include "CardKey.hpp"
#include "CodeBlock.hpp"
#include "ComposerFields.hpp"
#include "FactRow.hpp"
#include "LinkButton.hpp"
#include "QuestionBox.hpp"
#include "StyledText.hpp"
#include "Text.hpp"
#include "Theme.hpp"

#include <QHBoxLayout>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

namespace fb {

namespace {

StyledText* text(const std::string& value, double size, Ink ink, QFont::Weight weight = QFont::Normal) {
    auto* label = new StyledText;
    label->setPlain(qs(value), Theme::shared().font(size, weight), ink);
    return label;
}

// Wraps a layout in a widget, because a card's add() is given widgets here.
QWidget* row(QLayout* layout) {
    auto* holder = new QWidget;
    holder->setLayout(layout);
    return holder;
}

KitButton* quiet(const char* title) {
    return new KitButton(KitButton::Style::quiet, menuText(qs(fb::tr(title))));
}

/// A primary button that Ctrl+Return presses while its card shows.
KitButton* primary(const char* title, QWidget* card) {
    auto* button = new KitButton(KitButton::Style::primary, menuText(qs(fb::tr(title))));
    button->setTint(Palette::accent);
    button->setKeys(returnKeys);
    // A key press acts as a click, so it does nothing while the button is disabled.
    new CardKey(card, returnKeySequences(), [button] { button->click(); });
    return button;
}

} // namespace

QWidget* pausedCard(const MinePageView& view, MineView& page) {
    // A group the user stopped gets a plain card; one that stopped for another reason gets the
    // warning colours.
    const bool stopped = view.stoppedByUser;
    auto* card = stopped ? new Card(Palette::line) : new Card(Palette::warn, Palette::warnSoft);
    card->add(text(view.pausedTitle, 13, stopped ? Ink::primary : Ink::warn, QFont::DemiBold));
    if (!view.pausedNote.empty()) card->add(text(view.pausedNote, 13, Ink::primary));
    auto* remove = quiet("Delete…");
    auto* resume = primary("Resume", card);
    setPlainToolTip(resume, qs(fb::tr("Carry on from where the group stopped.")));
    // The page is captured by reference, and the connection ends with the card.
    QObject::connect(remove, &QAbstractButton::clicked, card,
                     [&page] { page.perform(MineMenuEntry::Action::remove); });
    QObject::connect(resume, &QAbstractButton::clicked, card, [&page] { page.resume(); });
    card->add(row(buttonRow({}, {remove, resume}, 10)));
    return card;
}

QWidget* doneCard(const MinePageView& view, MineView& page) {
    auto* card = new Card;
    card->add(text(fb::tr("Passed by you"), 13, Ink::primary, QFont::DemiBold));
    // A group that changed no files has no merge command to copy and no changes to view, so the
    // card ends after this line.
    if (!view.doneResult) {
        card->add(text(fb::tr("The group finished without changing files."), 12, Ink::secondary));
        return card;
    }
    card->add(text(*view.doneResult, 12, Ink::secondary));
    auto* line = new QHBoxLayout;
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(8);
    auto* copy = quiet("Copy");
    auto* changes = quiet("View Changes");
    QObject::connect(copy, &QAbstractButton::clicked, card, [&page] { page.copyMerge(); });
    QObject::connect(changes, &QAbstractButton::clicked, card, [&page] { page.showChanges(); });
    line->addWidget(new CodeBlock(qs(view.mergeCommand)), 1);
    line->addWidget(copy, 0, Qt::AlignVCenter);
    line->addWidget(changes, 0, Qt::AlignVCenter);
    card->add(row(line));
    return card;
}

MineReviewCard::MineReviewCard(AppModel& model, MineView& page, QWidget* parent)
    : Card(Palette::warn, Palette::warnSoft, parent), model_(model), page_(page) {
    add(text(fb::tr("The lead approved. Ready for your review"), 13, Ink::warn, QFont::DemiBold));
    auto* details = new QWidget;
    auto* facts = new QVBoxLayout(details);
    facts->setContentsMargins(0, 0, 0, 0);
    facts->setSpacing(6);
    // The fact rows are built without values; present() fills them in.
    checks_ = new FactRow(qs(fb::tr("Checks")), {});
    changes_ = new FactRow(qs(fb::tr("Changes")), {});
    view_ = new LinkButton(qs(fb::tr("View")), 12);
    connect(view_, &QAbstractButton::clicked, this, [this] { page_.showChanges(); });
    auto* changesLine = new QHBoxLayout;
    changesLine->setContentsMargins(0, 0, 0, 0);
    changesLine->setSpacing(12);
    changesLine->addWidget(changes_);
    changesLine->addWidget(view_, 0, Qt::AlignTop);
    changesLine->addStretch(1);
    branch_ = new FactRow(qs(fb::tr("Branch")), {}, Ink::primary, true);
    facts->addWidget(checks_);
    facts->addLayout(changesLine);
    facts->addWidget(branch_);
    add(details);

    feedback_ = new PromptEdit(1, 6, 9);
    feedback_->setFont(Theme::shared().font(13));
    feedback_->setPlaceholderText(qs(fb::tr("To send it back, say what should change…")));
    // Each edit is handed to the page at once, so the page's copy is the one that counts and
    // decide() needs no text passed along.
    connect(feedback_, &QPlainTextEdit::textChanged, this,
            [this] { page_.setFeedback(feedback_->toPlainText().toStdString()); });
    add(new FieldFrame(feedback_, 8, false, true));

    sentence_ =
        text(fb::tr("Passing ends the group and keeps the result on its branch."), 12, Ink::secondary);
    // Kept to one line so that its natural width can be compared with the free room in arrange().
    sentence_->setWrapping(false);
    startOver_ = quiet("Start Over…");
    setPlainToolTip(
        startOver_,
        qs(fb::tr("Throw the work away and have the team do the task again, with what you wrote.")));
    sendBack_ = quiet("Send Back");
    setPlainToolTip(
        sendBack_,
        qs(fb::tr("Give what you wrote to the lead, who revises the design. The work so far is kept.")));
    pass_ = primary("Pass", this);
    connect(startOver_, &QAbstractButton::clicked, this, [this] { confirmStartOver(); });
    // The first argument says whether the work passes, the second whether it starts from nothing:
    // Send Back is false, false, Pass is true, false, and a confirmed Start Over is false, true.
    connect(sendBack_, &QAbstractButton::clicked, this, [this] { page_.decide(false, false); });
    connect(pass_, &QAbstractButton::clicked, this, [this] { page_.decide(true, false); });
    auto* bar = buttonRow({sentence_}, {startOver_, sendBack_, pass_}, 10);
    bar->setAlignment(sentence_, Qt::AlignVCenter);
    add(row(bar));
    // Set up last, because the callback uses the widgets made above. When the page has no current
    // group, the facts keep their last values.
    observing_ = page_.observe([this] {
        showText(*feedback_, page_.feedback());
        if (auto group = page_.current()) present(*group);
    });
}

void MineReviewCard::present(const MineGroup& group) {
    // The feedback is part of the input, so the view is worked out again when the text changes as
    // well as when the group does.
    const auto view = mineReview(model_, group, page_.feedback());
    const auto& font = Theme::shared().font(12);
    checks_->value()->setPlain(qs(view.checks.text), font, view.checks.ink);
    changes_->value()->setPlain(qs(view.changes), font, Ink::primary);
    // Must follow setPlain(), since it measures the new text. The fixed width keeps the View link
    // right beside the text: a text 100 wide gives a row of 84 + 100 + 2 = 186.
    changes_->setFixedWidth(84 + changes_->value()->naturalWidth() + 2);
    view_->setVisible(view.canView);
    branch_->setVisible(view.branch.has_value());
    // Without a branch the row is hidden and its old text left alone.
    if (view.branch)
        branch_->value()->setPlain(qs(*view.branch), Theme::shared().font(12, QFont::Normal, true),
                                   Ink::primary);
    // One condition covers both ways of rejecting the work. Pass is not touched here and doesn't
    // depend on it.
    startOver_->setEnabled(view.canSendBack);
    sendBack_->setEnabled(view.canSendBack);
    arrange();
}

// Asks before the work is thrown away. open() returns at once, so the decision is made in the
// finished handler and not after the call. The box deletes itself on closing and, as a child of
// the card, also goes when the card does.
void MineReviewCard::confirmStartOver() {
    auto* box = new QMessageBox(this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowTitle("Fern Bright");
    box->setTextFormat(Qt::PlainText);
    box->setText(qs(fb::tr("Start over from nothing?")));
    box->setInformativeText(
        qs(fb::tr("The group's branch goes back to the commit the task started from, and the team "
                  "does the task again with what you wrote. Your own checkout is not touched.")));
    auto* redo = box->addButton(menuText(qs(fb::tr("Throw the Work Away and Start Over"))),
                                QMessageBox::DestructiveRole);
    // Keeps focus from making this the default button; with Cancel as both default and escape
    // button, neither Return nor Escape starts over by habit.
    redo->setAutoDefault(false);
    auto* cancel = box->addButton(menuText(qs(fb::tr("Cancel"))), QMessageBox::RejectRole);
    box->setDefaultButton(cancel);
    box->setEscapeButton(cancel);
    // The clicked button is compared rather than the result code, so any other way of closing the
    // box changes nothing.
    connect(box, &QMessageBox::finished, this, [this, box, redo] {
        if (box->clickedButton() == redo) page_.decide(false, true);
    });
    shapeQuestion(*box);
    box->open();
}

// The room for the sentence depends on the card's width, so it is worked out again on each resize.
void MineReviewCard::resizeEvent(QResizeEvent* event) {
    Card::resizeEvent(event);
    arrange();
}

void MineReviewCard::arrange() {
    // The sentence shows whole on one line beside the buttons, or not at all.
    const int buttons =
        startOver_->sizeHint().width() + sendBack_->sizeHint().width() + pass_->sizeHint().width() + 20;
    // The 20 added above covers the two gaps of 10 between three buttons, and the 10 here the gap
    // before them. With buttons of 100, 90 and 60, a card 700 wide leaves 700 - 32 - 270 - 10 =
    // 388: a sentence of 380 shows and one of 400 is hidden.
    const int room = width() - 32 - buttons - 10;
    sentence_->setVisible(sentence_->naturalWidth() <= room);
}

} // namespace fb
