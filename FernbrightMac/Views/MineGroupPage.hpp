#pragma once
// The page of a Mine group, the middle column while a group is selected: the title and status line with
// Stop and More actions, the five-stop track, the card, a member's approval or the Now box in an upper
// area that scrolls only when it does not fit; then the team and the report log, which scrolls to its
// end when a report arrives. A screen: it owns the group's controller and renders after every change of
// the model or of the controller's view state.

#include "CardWatch.hpp"
#include "FernbrightMac/Core/Desktop.hpp"
#include "FernbrightMac/Core/MineGroupController.hpp"
#include "KeyedRows.hpp"

#include <QWidget>

#include <functional>
#include <memory>

class QLabel;
class QScrollArea;
class QVBoxLayout;

namespace fb {

class ApprovalCardWidget;
class KitButton;
class MineReviewCard;
class NowBoxWidget;
class StageTrack;
class StyledText;

class MineGroupPage : public QWidget {
public:
    MineGroupPage(AppModel& model, Desktop& desktop, UUID group, std::function<Date()> now = Date::now,
                  QWidget* parent = nullptr);
    ~MineGroupPage() override;

    void render();

    const MinePageView& shown() const { return shown_; }
    KitButton* stopButton() const { return stop_; }
    KitButton* moreButton() const { return more_; }
    QWidget* card() const { return card_; }
    ApprovalCardWidget* approvalCard() const { return approval_; }
    NowBoxWidget* nowBox() const { return nowBox_; }
    QWidget* team() const { return team_; }
    const KeyedRows& seats() const { return *seats_; }
    const KeyedRows& reports() const { return *reports_; }
    QScrollArea* lower() const { return lower_; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void showMenu();
    /// Puts the card `view` calls for in the card's place.
    void makeCard(const MineCardView& view);
    void fitUpper();

    AppModel& model_;
    MineGroupController controller_;
    std::function<Date()> clock_;
    /// The card's keys and the approval card's wait until the user has had time to see them.
    CardWatch cardWatch_, approvalWatch_;
    /// The request the approval card asks; another one is seen afresh.
    std::optional<UUID> asked_;
    MinePageView shown_;
    std::optional<std::size_t> reportCount_;
    /// The card's texts were made in another language: it is made again.
    bool languageChanged_ = false;
    QScrollArea* upper_;
    QWidget* upperContent_;
    StyledText* title_;
    StyledText* status_;
    KitButton* stop_;
    KitButton* more_;
    StageTrack* track_;
    QVBoxLayout* cardSlot_;
    QWidget* card_ = nullptr;
    MineReviewCard* review_ = nullptr;
    ApprovalCardWidget* approval_;
    NowBoxWidget* nowBox_;
    QScrollArea* lower_;
    QLabel* teamHeading_;
    QWidget* team_;
    QLabel* reportsHeading_;
    QLabel* reportsNote_;
    QLabel* emptyNote_;
    std::unique_ptr<KeyedRows> seats_;
    std::unique_ptr<KeyedRows> reports_;
    Subscription followingModel_;
    Subscription followingController_;
};

} // namespace fb
