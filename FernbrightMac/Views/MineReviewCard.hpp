#pragma once
// The review card of a Mine group that waits for the user: checks, changes, branch, feedback, and Start
// Over…, Send Back and Pass.

#include "Card.hpp"
#include "Containers.hpp"

#include "FernbrightMac/Core/MineReview.hpp"

#include <functional>
#include <string>

namespace fb {

class FactRow;
class KitButton;
class LinkButton;
class PromptEdit;
class StyledText;

class MineReviewCard : public Card {
public:
    /// `setFeedback` runs as the user types; `decide` sends the verdict (pass, or back; `redo` starts over).
    /// Ctrl+Return passes while `armed`.
    MineReviewCard(std::function<void(std::string)> setFeedback, std::function<void()> showChanges,
                   std::function<void(bool pass, bool redo)> decide, std::function<bool()> armed,
                   QWidget* parent = nullptr);
    void render(const MineReviewView& view);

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

    std::function<void(bool pass, bool redo)> decide_;
    FactRow* checks_;
    FactRow* changes_;
    LinkButton* view_;
    FactRow* branch_;
    PromptEdit* feedback_;
    StyledText* sentence_;
    KitButton* startOver_;
    KitButton* sendBack_;
    KitButton* pass_;
};

} // namespace fb
