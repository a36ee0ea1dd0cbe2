#pragma once
// The task detail's card slot: the one card for the task's state (queued, the approval card, review,
// accepted, a problem, a Mine seat's note), made again only when what it shows changes.

#include "FernbrightMac/Core/Desktop.hpp"
#include "FernbrightMac/Core/StateCards.hpp"

#include <QWidget>

#include <functional>
#include <variant>

class QVBoxLayout;

namespace fb {

class ApprovalCardWidget;
class KitButton;

class StateCardSlot : public QWidget {
public:
    StateCardSlot(AppModel& model, Desktop& desktop, std::function<Date()> now, QWidget* parent = nullptr);

    void present(const TaskRecord& task);

    StateCardKind kind() const { return kind_; }
    /// The card on show; none while the state has no card.
    QWidget* card() const { return card_; }
    ApprovalCardWidget* approvalCard() const;
    /// The card's buttons, in order.
    std::vector<KitButton*> buttons() const;

private:
    using Shown = std::variant<std::monostate, QueuedCardView, ReviewCardView, AcceptedCardView,
                               ProblemCardView, MemberNoteView>;
    void show(QWidget* card);
    QWidget* build(const Shown& view);
    KitButton* button(const CardButton& button);

    AppModel& model_;
    Desktop& desktop_;
    std::function<Date()> now_;
    UUID task_;
    StateCardKind kind_ = StateCardKind::none;
    Shown shown_;
    QVBoxLayout* stack_;
    QWidget* card_ = nullptr;
};

} // namespace fb
