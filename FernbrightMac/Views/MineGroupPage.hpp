#pragma once
// The page of a Mine group, the middle column while a group is selected: the title and status line with
// Stop and More actions, the five-stop track, the card, a member's approval or the Now box in an upper
// area that scrolls only when it does not fit; then the team and the report log, which scrolls to its
// end when a report arrives. It holds the group's id and its view state, and draws again from the model.

#include "FernbrightMac/Core/Desktop.hpp"
#include "FernbrightMac/Core/MineView.hpp"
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
class NowBoxWidget;
class StageTrack;
class StyledText;

class MineGroupPage : public QWidget {
public:
    MineGroupPage(AppModel& model, Desktop& desktop, UUID group, std::function<Date()> now = Date::now,
                  QWidget* parent = nullptr);
    ~MineGroupPage() override;

    void refresh();

    MineView& view() { return view_; }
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
    void showCard(const MineGroup& group);
    void fitUpper();

    AppModel& model_;
    MineView view_;
    std::function<Date()> clock_;
    MinePageView shown_;
    std::optional<std::size_t> reportCount_;
    MinePageView::Card cardKind_ = MinePageView::Card::none;
    bool retranslate_ = false;
    QScrollArea* upper_;
    QWidget* upperContent_;
    StyledText* title_;
    StyledText* status_;
    KitButton* stop_;
    KitButton* more_;
    StageTrack* track_;
    QVBoxLayout* cardSlot_;
    QWidget* card_ = nullptr;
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
    Subscription observing_;
    Subscription following_;
};

} // namespace fb
