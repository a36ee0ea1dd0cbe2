#pragma once
// The cards of a Mine group's page: paused (Delete… and Resume), done (how to bring the result in) and
// the review card (checks, changes, branch, feedback, and Start Over…, Send Back and Pass).

#include "Containers.hpp"
#include "FernbrightMac/Core/MineView.hpp"

#include <QWidget>

class QLabel;

namespace fb {

class FactRow;
class KitButton;
class LinkButton;
class PromptEdit;
class StyledText;

QWidget* pausedCard(const MinePageView& view, MineView& page);
QWidget* doneCard(const MinePageView& view, MineView& page);

class MineReviewCard : public Card {
public:
    MineReviewCard(AppModel& model, MineView& page, QWidget* parent = nullptr);
    void present(const MineGroup& group);

    PromptEdit* feedback() const { return feedback_; }
    KitButton* startOverButton() const { return startOver_; }
    KitButton* sendBackButton() const { return sendBack_; }
    KitButton* passButton() const { return pass_; }
    /// Asks before the group starts over; sends only on the confirming answer.
    void confirmStartOver();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void arrange();

    AppModel& model_;
    MineView& page_;
    FactRow* checks_;
    FactRow* changes_;
    LinkButton* view_;
    FactRow* branch_;
    PromptEdit* feedback_;
    StyledText* sentence_;
    KitButton* startOver_;
    KitButton* sendBack_;
    KitButton* pass_;
    Subscription observing_;
};

} // namespace fb
