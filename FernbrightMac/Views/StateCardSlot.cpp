/*
 * Turns the view of a task's state into one card widget and keeps it in step with later views.
 * render() first compares the kind and the approval request with the last ones, to tell the watch
 * when a card counts as new; then place() updates, replaces or removes the widget, and the watch
 * is brought up to date last. The approval card is kept and rendered into, while the other cards
 * are deleted and built again when their view differs. Presses leave through onAction and
 * onDecide, and keysArmed() gates the keys.
 */
#include "StateCardSlot.hpp"

#include "ApprovalCardWidget.hpp"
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
#include <QVBoxLayout>

namespace fb {

namespace {

Card* framed(CardFrame frame) {
    switch (frame) {
    case CardFrame::warn:
        return new Card(Palette::warn, Palette::warnSoft);
    case CardFrame::bad:
        return new Card(Palette::bad, Palette::badSoft);
    case CardFrame::plain:
        break;
    }
    return new Card;
}

StyledText* text(const std::string& value, double size, Ink ink, QFont::Weight weight = QFont::Normal,
                 bool selectable = true) {
    auto* label = new StyledText;
    label->setSelectable(selectable);
    label->setPlain(qs(value), Theme::shared().font(size, weight), ink);
    return label;
}

} // namespace

// watch_ is given the member now_, as the parameter has been moved from by then; this needs now_
// declared before watch_.
StateCardSlot::StateCardSlot(std::function<Date()> now, QWidget* parent)
    : QWidget(parent), now_(std::move(now)), watch_(now_, this) {
    // Looks up the callback at each call, so it may be set after construction; unset counts as no
    // answer.
    watch_.movedOnAnswer = [this] { return movedOnAnswer ? movedOnAnswer() : std::nullopt; };
    stack_ = new QVBoxLayout(this);
    stack_->setContentsMargins(0, 0, 0, 0);
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

// The cast rests on the kind being approval only while card_ holds an ApprovalCardWidget, which
// place() sets up.
ApprovalCardWidget* StateCardSlot::approvalCard() const {
    return kind() == StateCardKind::approval ? static_cast<ApprovalCardWidget*>(card_) : nullptr;
}

std::vector<KitButton*> StateCardSlot::buttons() const {
    std::vector<KitButton*> found;
    if (!card_) return found;
    for (auto* child : card_->findChildren<QWidget*>())
        if (auto* button = dynamic_cast<KitButton*>(child)) found.push_back(button);
    return found;
}

bool StateCardSlot::keysArmed() const {
    return watch_.armed();
}

void StateCardSlot::look() {
    watch_.look();
}

void StateCardSlot::show(QWidget* card) {
    // The old card goes before the new one enters the layout, and the watch follows only after the
    // swap, so it is pointed at the live card or at null.
    delete card_;
    card_ = card;
    if (card_) stack_->addWidget(card_);
    watch_.follow(card_);
    setVisible(card_ != nullptr);
}

void StateCardSlot::render(const StateCardView& view) {
    const auto* asking = std::get_if<ApprovalCardView>(&view.card);
    // Only the kind and the request count here: a review card whose texts change is rebuilt by
    // place() yet not treated as a new card.
    std::pair<StateCardKind, std::optional<UUID>> showing{view.kind, std::nullopt};
    if (asking) showing.second = asking->request;
    if (showing != showing_) {
        // Another card, or another request on the approval card: seen afresh from now on.
        showing_ = showing;
        watch_.fresh();
    }
    place(view);
    watch_.update();
}

void StateCardSlot::place(const StateCardView& view) {
    if (const auto* approval = std::get_if<ApprovalCardView>(&view.card)) {
        if (kind() != StateCardKind::approval) {
            auto* card = new ApprovalCardWidget(now_);
            card->onDecide = [this](bool approve) {
                if (onDecide) onDecide(approve);
            };
            card->keysArmed = [this] { return keysArmed(); };
            show(card);
        }
        // Set before approvalCard() is called, which returns null until kind() says approval, so
        // view.kind must be approval here. The card part stays empty, as the widget keeps the
        // changing view itself.
        shown_ = StateCardView{view.kind, {}};
        approvalCard()->render(*approval);
        return;
    }
    // shown_ is empty at the first render, so even a view without a card gets through once and
    // hides the slot.
    if (view == shown_ && (card_ || view.kind == StateCardKind::none)) return;
    shown_ = view;
    show(build(view));
}

KitButton* StateCardSlot::button(const CardButton& button) {
    // The action is copied into the callback, which can outlive the view that the button
    // description belongs to.
    auto* made = cardButton(button, [this, action = button.action] {
        if (onAction) onAction(action);
    });
    if (button.returnKey)
        new CardKey(
            made, returnKeySequences(), [made] { made->click(); }, [this] { return keysArmed(); });
    return made;
}

// Tries each card type in turn and returns null for a view with none, which makes show() hide the
// slot; approval views are handled in place() and do not get here.
QWidget* StateCardSlot::build(const StateCardView& view) {
    const auto& shown = view.card;
    const auto buttonsOf = [this](const std::vector<CardButton>& list) {
        std::vector<QWidget*> made;
        for (const auto& b : list)
            made.push_back(button(b));
        return made;
    };
    if (auto* queued = std::get_if<QueuedCardView>(&shown)) {
        auto* card = new Card;
        card->stack()->addLayout(buttonRow({text(queued->reason, TextSize::body, Ink::secondary)},
                                           buttonsOf(queued->buttons), Space::m));
        return card;
    }
    if (auto* review = std::get_if<ReviewCardView>(&shown)) {
        auto* card = new Card(Palette::warn, Palette::warnSoft);
        card->add(text(review->title, TextSize::body, Ink::warn, QFont::DemiBold));
        auto* facts = new QVBoxLayout;
        facts->setSpacing(Space::xs);
        facts->addWidget(new FactRow(qs(review->checksName), qs(review->checks.text), review->checks.ink));
        facts->addWidget(new FactRow(qs(review->changesName), qs(review->changes)));
        if (review->branch) {
            // A long branch name keeps to one line, ends in an ellipsis and shows whole in its tip.
            auto* branch =
                new FactRow(qs(review->branch->first), qs(review->branch->second), Ink::primary, true);
            branch->value()->setMaxLines(1);
            setPlainToolTip(branch->value(), qs(review->branch->second));
            facts->addWidget(branch);
        }
        card->stack()->addLayout(facts);
        card->stack()->addLayout(buttonRow({}, buttonsOf(review->buttons), Space::m));
        return card;
    }
    if (auto* accepted = std::get_if<AcceptedCardView>(&shown)) {
        auto* card = new Card;
        card->add(text(accepted->title, TextSize::body, Ink::primary, QFont::DemiBold));
        card->add(text(accepted->sentence, TextSize::label, Ink::secondary));
        // The copy button appears only beside a merge line; without the line it is left out even
        // if the view has one.
        if (accepted->mergeLine) {
            auto* row = new QHBoxLayout;
            row->setSpacing(Space::s);
            row->addWidget(new CodeBlock(qs(*accepted->mergeLine)), 1);
            if (accepted->copy) row->addWidget(button(*accepted->copy), 0, Qt::AlignVCenter);
            card->stack()->addLayout(row);
        }
        return card;
    }
    if (auto* problem = std::get_if<ProblemCardView>(&shown)) {
        auto* card = framed(problem->frame);
        card->add(text(problem->title, TextSize::body, problem->titleInk, QFont::DemiBold));
        // An empty note gets no label of its own, and absent buttons get no row.
        if (!problem->note.empty()) card->add(text(problem->note, TextSize::body, Ink::primary));
        if (problem->buttons)
            card->stack()->addLayout(buttonRow(buttonsOf(problem->buttons->leading),
                                               buttonsOf(problem->buttons->trailing), Space::m));
        return card;
    }
    if (auto* note = std::get_if<MemberNoteView>(&shown)) {
        auto* card = framed(note->frame);
        card->add(text(note->title, TextSize::body, Ink::primary, QFont::DemiBold));
        if (!note->note.empty()) card->add(text(note->note, TextSize::body, Ink::primary));
        card->add(text(note->text, TextSize::label, Ink::secondary));
        return card;
    }
    return nullptr;
}

} // namespace fb
