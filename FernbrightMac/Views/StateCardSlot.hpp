#pragma once
// The task detail's card slot: the one card for the task's state (queued, the approval card, review,
// accepted, a problem, a Mine seat's note), made again only when what it shows changes.

#include "CardWatch.hpp"

#include "FernbrightMac/Core/StateCards.hpp"

#include <QWidget>

#include <functional>
#include <optional>

class QVBoxLayout;

namespace fb {

class ApprovalCardWidget;
class KitButton;

class StateCardSlot : public QWidget {
public:
    /// `now` is the approval card's clock.
    explicit StateCardSlot(std::function<Date()> now, QWidget* parent = nullptr);

    /// A card's button was pressed.
    std::function<void(CardAction)> onAction;
    /// The approval card was answered: true to approve once, false to deny.
    std::function<void(bool approve)> onDecide;
    /// When the answer was given after which the app moved the selection on to this task; none while the
    /// user chose it. The cards' keys wait until the user has had time to see the card.
    std::function<std::optional<Date>()> movedOnAnswer;
    /// The user looked at the card on show (chose its task, clicked its row): its keys act at once.
    void look();

    void render(const StateCardView& view);

    StateCardKind kind() const { return shown_ ? shown_->kind : StateCardKind::none; }
    /// The card on show; none while the state has no card.
    QWidget* card() const { return card_; }
    ApprovalCardWidget* approvalCard() const;
    /// The card's buttons, in order.
    std::vector<KitButton*> buttons() const;
    /// Whether the card's keys act now.
    bool keysArmed() const;
    /// Draws the key hints of the card on show only while its keys act; a timer calls it while they wait.
    void showKeys() { watch_.update(); }

private:
    void show(QWidget* card);
    /// Puts the card for `view` in the slot, made again only when what it shows changes.
    void place(const StateCardView& view);
    QWidget* build(const StateCardView& view);
    KitButton* button(const CardButton& button);

    std::function<Date()> now_;
    /// Which card is on show: its kind, and the request an approval card asks; another one is seen afresh.
    std::pair<StateCardKind, std::optional<UUID>> showing_{StateCardKind::none, std::nullopt};
    CardWatch watch_;
    /// What the card shows, once a render placed one or none; the approval card keeps its own view, as its
    /// countdown runs.
    std::optional<StateCardView> shown_;
    QVBoxLayout* stack_;
    QWidget* card_ = nullptr;
};

} // namespace fb
